#!/usr/bin/env bash
# Checks deploy/kubernetes offline: renders the base, the secure and the sharded overlays with
# `kubectl kustomize`, checks every object and the example Secrets against the Kubernetes and
# Prometheus Operator schemas and against each other (kubernetes/check-manifests.mjs), the
# PrometheusRule against the alerting rules file (promtool too), and the secure overlay's web
# configuration file with the exporter itself. Nothing is skipped: a missing tool fails.
# Usage: check-kubernetes.sh <source-dir> <exporter-binary>
# KUBECTL names another kubectl, e.g. Debian's kubernetes-client (kustomize 2.0) unpacked with
# `apt-get download kubernetes-client && dpkg -x kubernetes-client_*.deb <folder>`; the sharded
# overlay needs the kustomize 5 of kubectl 1.27 and later (its cluster needs 1.28 anyway).
set -euo pipefail
root=$1
binary=$2
kubectl=${KUBECTL:-kubectl}
here="$(cd "$(dirname "$0")" && pwd)"
checks="$here/kubernetes"
manifests="$root/deploy/kubernetes"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
command -v "$kubectl" >/dev/null || fail "$kubectl is not installed: run scripts/install-deps"
command -v node >/dev/null || fail "node is not installed: run scripts/install-deps"
command -v promtool >/dev/null || fail "promtool is not installed: run scripts/install-deps"
[ -d "$checks/node_modules/kubernetes-models" ] && [ -d "$checks/node_modules/@kubernetes-models/prometheus-operator" ] ||
  fail "the schema validator is not installed in $checks/node_modules: run scripts/install-deps"

"$root/scripts/prometheus-rule" --check

# Deprecation warnings of kustomize 5 (for `bases` and `patchesStrategicMerge`, which the
# kustomize 2.0 of older kubectl needs) go to standard error and are shown only on failure.
render() {
  "$kubectl" kustomize "$manifests/$1" >"$work/$2.yaml" 2>"$work/$2.err" || {
    cat "$work/$2.err" >&2
    fail "$kubectl kustomize $manifests/$1"
  }
}
render base base
render overlays/secure secure
render overlays/sharded sharded
# The sharded overlay needs Kubernetes 1.28 and so a kubectl of kustomize 5 anyway: it uses that
# kustomize's own forms, without a warning.
if [ -s "$work/sharded.err" ]; then
  cat "$work/sharded.err" >&2
  fail "$kubectl kustomize $manifests/overlays/sharded warns"
fi

openssl ecparam -name prime256v1 -genkey -noout -out "$work/throwaway.key" 2>/dev/null
openssl req -x509 -new -key "$work/throwaway.key" -subj /CN=estate-exporter.estate-exporter.svc -days 1 \
  -out "$work/throwaway.pem" 2>/dev/null

node "$checks/check-manifests.mjs" "$root/deploy/estate-exporter-alerts.yml" "$work" \
  "base@$manifests/base=$work/base.yaml,$manifests/base/secret.example.yaml" \
  "secure@$manifests/overlays/secure=$work/secure.yaml,$manifests/base/secret.example.yaml,$manifests/overlays/secure/secrets.example.yaml" \
  "sharded@$manifests/overlays/sharded=$work/sharded.yaml,$manifests/base/secret.example.yaml"

# The check refuses a workload whose image no `images` entry set (an overlay that adds its own
# workload without an entry of its own renders the bare name).
sed 's|^\( *image: \).*|\1estate-exporter|' "$work/sharded.yaml" >"$work/unset-image.yaml"
mkdir "$work/unset-image-rules"
if node "$checks/check-manifests.mjs" "$root/deploy/estate-exporter-alerts.yml" "$work/unset-image-rules" \
  "unset-image@$manifests/overlays/sharded=$work/unset-image.yaml,$manifests/base/secret.example.yaml" \
  2>"$work/unset-image.err"; then
  fail "the check let through a workload whose image no images entry set"
fi
grep -q "image estate-exporter was set by no images entry" "$work/unset-image.err" ||
  fail "the check refused the unset image for another reason: $(cat "$work/unset-image.err")"

promtool check rules "$work/base-rules.yml" "$work/secure-rules.yml" "$work/sharded-rules.yml"
[ -f "$work/secure-web/web-config.yml" ] || fail "the secure overlay mounts no web configuration file"
"$here/web-config-accepted.sh" "$binary" "$work/secure-web/web-config.yml"
