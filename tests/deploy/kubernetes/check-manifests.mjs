// Checks rendered Kubernetes manifests offline: every object against the Kubernetes and
// Prometheus Operator schemas (unknown fields too, which the API server refuses but the schemas
// let through), the references between the objects, the pod's hardening and probes, the
// protected page's wiring, and the PrometheusRule against the alerting rules file.
//
// Usage: node check-manifests.mjs <alerts.yml> <out-dir> <set>@<kustomization-dir>=<rendered.yaml>[,<example.yaml>...] ...
// A set is one kustomization's output with the example Secrets applied beside it; its folder
// tells which images its `images` entries (its own and those of the kustomizations it builds
// on) set, and the workload must run one of them. Written to
// <out-dir>, for the calling script: <set>-rules.yml (the PrometheusRule's rules, for promtool)
// and, when the set protects the page, <set>-web/ holding its web configuration file with
// <out-dir>/throwaway.pem and throwaway.key in place of the files it names.
import fs from "node:fs";
import path from "node:path";
import { isDeepStrictEqual } from "node:util";
import YAML from "yaml";
import * as core from "kubernetes-models/v1";
import * as apps from "kubernetes-models/apps/v1";
import * as networking from "kubernetes-models/networking.k8s.io/v1";
import * as monitoring from "@kubernetes-models/prometheus-operator/monitoring.coreos.com/v1";

const models = {
  v1: core,
  "apps/v1": apps,
  "networking.k8s.io/v1": networking,
  "monitoring.coreos.com/v1": monitoring,
};

const [alertsFile, outDir, ...sets] = process.argv.slice(2);
if (!alertsFile || !outDir || sets.length === 0) {
  console.error("usage: node check-manifests.mjs <alerts.yml> <out-dir> <set>@<kustomization-dir>=<rendered>[,<example>...] ...");
  process.exit(2);
}

const problems = [];
const problem = (where, text) => problems.push(`${where}: ${text}`);

function readDocuments(file) {
  const documents = [];
  for (const document of YAML.parseAllDocuments(fs.readFileSync(file, "utf8"))) {
    for (const error of document.errors) problem(file, error.message);
    const object = document.toJS();
    if (object !== null) documents.push(object);
  }
  return documents;
}

// The schemas' validators read every property they know, present or not: a property of an
// object that the validator looked into but never read is one it does not know. Objects it
// reads nothing of are free-form (no known properties) and left alone.
function watchReads(value, path, watched) {
  if (value === null || typeof value !== "object") return value;
  const read = new Set();
  const children = new Map();
  watched.push({ path, value, read });
  return new Proxy(value, {
    get(target, key, receiver) {
      const child = Reflect.get(target, key, receiver);
      if (typeof key !== "string" || !Object.hasOwn(target, key)) return child;
      read.add(key);
      if (!children.has(key)) children.set(key, watchReads(child, `${path}/${key}`, watched));
      return children.get(key);
    },
  });
}

function checkSchema(object, where) {
  const model = models[object.apiVersion]?.[object.kind];
  if (typeof model !== "function" || typeof model.prototype.validate !== "function") {
    problem(where, `no schema for ${object.apiVersion} ${object.kind}`);
    return;
  }
  const watched = [];
  try {
    model.prototype.validate.call(watchReads(object, "", watched));
  } catch (error) {
    problem(where, error.message);
  }
  for (const { path, value, read } of watched) {
    if (Array.isArray(value) || read.size === 0) continue;
    for (const key of Object.keys(value)) {
      if (!read.has(key)) problem(where, `unknown field ${path}/${key}`);
    }
  }
}

// The images that the `images` entries of a kustomization, and of the kustomizations among its
// resources, set: the new name (or the name) with the digest or new tag. An entry reaches only
// the objects of its own kustomization and of those it builds on, which is why an overlay that
// adds a workload needs an entry of its own; this list is only what may be rendered at all.
function imagesSet(folder, seen = new Set()) {
  const images = new Set();
  if (seen.has(folder)) return images;
  seen.add(folder);
  const file = ["kustomization.yaml", "kustomization.yml", "Kustomization"]
    .map((name) => path.join(folder, name))
    .find((candidate) => fs.existsSync(candidate));
  if (!file) return images;
  const kustomization = YAML.parse(fs.readFileSync(file, "utf8")) ?? {};
  for (const entry of kustomization.images ?? []) {
    const name = entry.newName ?? entry.name;
    images.add(entry.digest ? `${name}@${entry.digest}` : entry.newTag ? `${name}:${entry.newTag}` : name);
  }
  for (const resource of [...(kustomization.resources ?? []), ...(kustomization.bases ?? [])]) {
    const target = path.resolve(folder, resource);
    if (fs.existsSync(target) && fs.statSync(target).isDirectory()) {
      for (const image of imagesSet(target, seen)) images.add(image);
    }
  }
  return images;
}

const selects = (selector, labels) =>
  selector?.matchExpressions === undefined &&
  Object.keys(selector?.matchLabels ?? {}).length > 0 &&
  Object.entries(selector.matchLabels).every(([key, value]) => labels?.[key] === value);

// The job label that the alerting rules select (EstateExporterDown: up{job="..."}).
const alerts = YAML.parse(fs.readFileSync(alertsFile, "utf8"));
const alertJobs = new Set(
  JSON.stringify(alerts).match(/job=\\"[^"\\]+\\"/g)?.map((m) => m.slice(6, -2)) ?? [],
);

function checkSet(name, kustomizationDir, rendered, examples) {
  const all = [...rendered, ...examples];
  const where = (object) => `${name}: ${object.kind} ${object.metadata?.name}`;
  for (const object of all) checkSchema(object, where(object));
  const find = (kind, objectName, among = all) =>
    among.find((o) => o.kind === kind && o.metadata?.name === objectName);
  const only = (kind) => {
    const found = rendered.filter((o) => o.kind === kind);
    if (found.length !== 1) problem(name, `${found.length} ${kind} objects rendered, expected 1`);
    return found[0];
  };

  const namespaces = new Set(all.map((o) => o.metadata?.namespace));
  if (namespaces.size !== 1 || namespaces.has(undefined)) {
    problem(name, `the objects are not all in one named namespace: ${[...namespaces].map((n) => n ?? "(none)").join(", ")}`);
  }

  // One process (a Deployment), or the shards (a StatefulSet), never both.
  const workloads = rendered.filter((o) => o.kind === "Deployment" || o.kind === "StatefulSet");
  if (workloads.length !== 1) problem(name, `${workloads.length} Deployment and StatefulSet objects rendered, expected 1`);
  const deployment = workloads[0];
  const service = only("Service");
  const policy = only("NetworkPolicy");
  const monitor = only("ServiceMonitor");
  const rule = only("PrometheusRule");
  if (!deployment || !service || !policy || !monitor || !rule) return;

  const pod = deployment.spec.template.spec;
  const podLabels = deployment.spec.template.metadata?.labels;
  const container = pod.containers[0];
  const at = `${name}: ${deployment.kind} ${deployment.metadata.name}`;
  if (pod.containers.length !== 1) problem(at, "expected one container");
  // An image no `images` entry set is the bare name of the manifests, which no registry holds.
  const images = imagesSet(kustomizationDir);
  if (!images.has(container.image)) {
    problem(at, `image ${container.image} was set by no images entry (${[...images].join(", ") || "none"})`);
  }
  if (!selects(deployment.spec.selector, podLabels)) problem(at, "its selector does not select its pods");

  // The image's unprivileged user, and nothing it could gain.
  const podSecurity = pod.securityContext ?? {};
  const security = container.securityContext ?? {};
  if ((security.runAsNonRoot ?? podSecurity.runAsNonRoot) !== true) problem(at, "runAsNonRoot is not set");
  if (!((security.runAsUser ?? podSecurity.runAsUser) > 0)) problem(at, "no non-root runAsUser");
  if ((security.seccompProfile ?? podSecurity.seccompProfile)?.type !== "RuntimeDefault") {
    problem(at, "the seccomp profile is not RuntimeDefault");
  }
  if (security.allowPrivilegeEscalation !== false) problem(at, "allowPrivilegeEscalation is not false");
  if (security.readOnlyRootFilesystem !== true) problem(at, "the root file system is not read-only");
  if (security.privileged === true) problem(at, "privileged");
  if (!security.capabilities?.drop?.includes("ALL") || security.capabilities?.add?.length) {
    problem(at, "capabilities are not all dropped");
  }
  for (const kind of ["requests", "limits"]) {
    for (const resource of ["cpu", "memory"]) {
      if (container.resources?.[kind]?.[resource] === undefined) problem(at, `no ${resource} ${kind}`);
    }
  }

  const containerPorts = new Set(container.ports?.flatMap((p) => [p.name, p.containerPort]) ?? []);
  const portName = (port, what) => {
    if (!containerPorts.has(port)) problem(at, `${what} names port ${port}, which the container does not have`);
  };

  // Settings and the Secrets they come from.
  let settings = {};
  for (const source of container.envFrom ?? []) {
    if (source.configMapRef) {
      const map = find("ConfigMap", source.configMapRef.name, rendered);
      if (!map) problem(at, `ConfigMap ${source.configMapRef.name} is not rendered`);
      settings = { ...settings, ...map?.data };
    }
    if (source.secretRef && !find("Secret", source.secretRef.name)) {
      problem(at, `Secret ${source.secretRef.name} has no example`);
    }
  }
  // The shards: as many pods as TOTAL_SHARDS says, each taking its ordinal as SHARD.
  const replicas = deployment.spec.replicas ?? 1;
  const totalShards = Number(settings.TOTAL_SHARDS ?? 1);
  const shard = container.env?.find((e) => e.name === "SHARD");
  if (totalShards !== replicas) problem(at, `${replicas} replicas for TOTAL_SHARDS ${settings.TOTAL_SHARDS ?? "(unset)"}`);
  if (deployment.kind === "StatefulSet") {
    if (shard?.valueFrom?.fieldRef?.fieldPath !== "metadata.labels['apps.kubernetes.io/pod-index']") {
      problem(at, "SHARD does not come from the pod's ordinal (its pod-index label)");
    }
    if (deployment.spec.serviceName !== service.metadata.name) {
      problem(at, `serviceName ${deployment.spec.serviceName} is not the rendered Service`);
    }
  } else if (replicas !== 1 || shard || settings.SHARD !== undefined) {
    problem(at, "a Deployment runs one process of the whole estate: one replica, no SHARD");
  }

  const secretKeys = (secretName) => {
    const secret = find("Secret", secretName);
    if (!secret) problem(at, `Secret ${secretName} has no example`);
    return new Set(Object.keys({ ...secret?.data, ...secret?.stringData }));
  };
  const secretValue = (secretName, key) => find("Secret", secretName)?.stringData?.[key];

  // Files of mounted Secrets: mount path -> { file: [secret, key] }.
  const mounted = new Map();
  for (const mount of container.volumeMounts ?? []) {
    const volume = pod.volumes?.find((v) => v.name === mount.name);
    if (!volume) {
      problem(at, `volume ${mount.name} is mounted but not defined`);
      continue;
    }
    const files = {};
    const sources = volume.secret ? [{ secret: volume.secret }] : (volume.projected?.sources ?? []);
    for (const { secret } of sources) {
      if (!secret) continue;
      const keys = secretKeys(secret.secretName ?? secret.name);
      for (const item of secret.items ?? []) {
        if (!keys.has(item.key)) problem(at, `Secret ${secret.secretName ?? secret.name} has no key ${item.key}`);
        files[item.path] = [secret.secretName ?? secret.name, item.key];
      }
    }
    mounted.set(mount.mountPath, files);
  }

  // The protected page: its web configuration file and every file it names must be mounted.
  let web = null;
  if (settings.WEB_CONFIG_FILE) {
    const folder = path.posix.dirname(settings.WEB_CONFIG_FILE);
    const files = mounted.get(folder) ?? {};
    const source = files[path.posix.basename(settings.WEB_CONFIG_FILE)];
    const text = source && secretValue(...source);
    if (!text) {
      problem(at, `WEB_CONFIG_FILE ${settings.WEB_CONFIG_FILE} is not a file of a mounted Secret with an example`);
    } else {
      web = YAML.parse(text) ?? {};
      const webDir = path.join(outDir, `${name}-web`);
      fs.mkdirSync(webDir, { recursive: true });
      fs.writeFileSync(path.join(webDir, "web-config.yml"), text);
      const tls = web.tls_server_config ?? {};
      for (const [key, throwaway] of [["cert_file", "pem"], ["key_file", "key"], ["client_ca_file", "pem"]]) {
        if (!tls[key]) continue;
        const inPod = path.posix.resolve(folder, tls[key]);
        if (!mounted.get(path.posix.dirname(inPod))?.[path.posix.basename(inPod)]) {
          problem(at, `the web configuration's ${key} ${inPod} is not mounted`);
        }
        fs.copyFileSync(path.join(outDir, `throwaway.${throwaway}`), path.resolve(webDir, tls[key]));
      }
    }
  }

  // A kubelet probe sends no password: behind basic_auth_users it would get 401.
  const expectedPaths = { startupProbe: "/-/healthy", livenessProbe: "/-/healthy", readinessProbe: "/-/ready" };
  for (const [probeName, probePath] of Object.entries(expectedPaths)) {
    const probe = container[probeName];
    if (!probe) {
      if (probeName !== "startupProbe") problem(at, `no ${probeName}`);
      continue;
    }
    if (web?.basic_auth_users) {
      if (!probe.tcpSocket || probe.httpGet) problem(at, `${probeName} must be a TCP probe behind basic auth`);
      else portName(probe.tcpSocket.port, probeName);
    } else if (probe.httpGet?.path !== probePath) {
      problem(at, `${probeName} does not get ${probePath}`);
    } else {
      portName(probe.httpGet.port, probeName);
      const scheme = web?.tls_server_config ? "HTTPS" : "HTTP";
      if ((probe.httpGet.scheme ?? "HTTP") !== scheme) problem(at, `${probeName} does not use ${scheme}`);
    }
  }

  const serviceAt = `${name}: Service ${service.metadata.name}`;
  if (!selects({ matchLabels: service.spec.selector }, podLabels)) problem(serviceAt, "does not select the pods");
  for (const port of service.spec.ports) portName(port.targetPort ?? port.port, `the Service's port ${port.name}`);

  const policyAt = `${name}: NetworkPolicy ${policy.metadata.name}`;
  if (!selects(policy.spec.podSelector, podLabels)) problem(policyAt, "does not select the pods");
  if (!isDeepStrictEqual([...(policy.spec.policyTypes ?? [])].sort(), ["Egress", "Ingress"])) {
    problem(policyAt, "does not restrict both directions");
  }
  for (const rule of policy.spec.ingress ?? []) {
    if (!rule.from?.length) problem(policyAt, "an ingress rule admits every source");
    if (!rule.ports?.length) problem(policyAt, "an ingress rule admits every port");
    for (const port of rule.ports ?? []) portName(port.port, "an ingress rule");
  }
  for (const rule of policy.spec.egress ?? []) {
    for (const port of rule.ports ?? []) {
      if (![53, 443].includes(port.port)) problem(policyAt, `egress to port ${port.port}`);
    }
    if (!rule.ports?.length) problem(policyAt, "an egress rule admits every port");
  }

  const monitorAt = `${name}: ServiceMonitor ${monitor.metadata.name}`;
  if (!selects(monitor.spec.selector, service.metadata.labels)) problem(monitorAt, "does not select the Service");
  const servicePorts = new Set(service.spec.ports.map((p) => p.name));
  for (const endpoint of monitor.spec.endpoints) {
    if (!servicePorts.has(endpoint.port)) problem(monitorAt, `port ${endpoint.port} is not a port of the Service`);
    if (endpoint.path !== (settings.METRICS_PATH ?? "/metrics")) problem(monitorAt, `path ${endpoint.path} is not METRICS_PATH`);
    const job = endpoint.relabelings?.find((r) => r.targetLabel === "job")?.replacement;
    if (!alertJobs.has(job)) problem(monitorAt, `job ${job} is not the job the alerting rules select (${[...alertJobs]})`);
    const secretRef = (ref, what) => {
      if (!ref || !secretKeys(ref.name).has(ref.key)) problem(monitorAt, `${what} is not a key of an example Secret`);
    };
    if (web?.tls_server_config) {
      if (endpoint.scheme !== "https") problem(monitorAt, "the page speaks TLS but the scrape does not");
      secretRef(endpoint.tlsConfig?.ca?.secret, "tlsConfig.ca");
      const serviceName = `${service.metadata.name}.${service.metadata.namespace}.svc`;
      if (endpoint.tlsConfig?.serverName !== serviceName) problem(monitorAt, `tlsConfig.serverName is not ${serviceName}`);
    } else if ((endpoint.scheme ?? "http") !== "http") {
      problem(monitorAt, `scheme ${endpoint.scheme} for a page without TLS`);
    }
    if (web?.basic_auth_users) {
      secretRef(endpoint.basicAuth?.username, "basicAuth.username");
      secretRef(endpoint.basicAuth?.password, "basicAuth.password");
      const user = endpoint.basicAuth?.username && secretValue(endpoint.basicAuth.username.name, endpoint.basicAuth.username.key);
      if (!Object.hasOwn(web.basic_auth_users, user)) problem(monitorAt, `user ${user} is not in basic_auth_users`);
    } else if (endpoint.basicAuth) {
      problem(monitorAt, "basic auth for a page without passwords");
    }
  }

  // The operator's rules must be the rules file's, which promtool's unit tests cover.
  if (!isDeepStrictEqual(rule.spec, alerts)) {
    problem(`${name}: PrometheusRule ${rule.metadata.name}`,
      "its spec differs from deploy/estate-exporter-alerts.yml: run scripts/prometheus-rule");
  }
  fs.writeFileSync(path.join(outDir, `${name}-rules.yml`), YAML.stringify(rule.spec));
}

for (const set of sets) {
  const [label, files] = set.split("=");
  const [name, kustomizationDir] = label.split("@");
  const [rendered, ...examples] = files.split(",");
  checkSet(name, kustomizationDir, readDocuments(rendered), examples.flatMap(readDocuments));
}

if (problems.length > 0) {
  for (const line of problems) console.error(line);
  process.exit(1);
}
console.log(`manifests: ${sets.map((s) => s.split(/[@=]/)[0]).join(", ")}: OK`);
