// Drives the installed chromium, headless, through the exporter's status page.
//
//   node status-page.mjs <page URL> <expected states as JSON: {"tenant ID": "state", ...}> [<name with markup>...]
//
// Prints one line per check and exits 1 when any fails. Nothing is downloaded: the browser is
// Debian's (/usr/bin/chromium, or $CHROMIUM), driven by playwright-core.
import { chromium } from 'playwright-core';

const [url, expectedJson, ...markupNames] = process.argv.slice(2);
const expected = JSON.parse(expectedJson);
const failures = [];
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok || !detail ? '' : `: ${detail}`}`);
  if (!ok) failures.push(what);
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// The table's rows as the page shows them: ID (second line of the first cell), name, state.
async function rowsOf(page) {
  return page.$$eval('tbody tr', (trs) =>
    trs.map((tr) => {
      const cell = tr.cells[0];
      return {
        name: cell.querySelector('b').textContent,
        id: cell.querySelector('small').childNodes[0].textContent,
        state: tr.cells[1].textContent.trim(),
      };
    }),
  );
}
async function summaryOf(page) {
  return page.$eval('.sum', (p) => p.textContent);
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
try {
  // With scripts allowed in the browser, so that a script smuggled into the page would run.
  const context = await browser.newContext();
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  const consoleErrors = [];
  page.on('console', (message) => message.type() === 'error' && consoleErrors.push(message.text()));

  const answer = await page.goto(url);
  check(answer.status() === 200, 'the page answers 200', String(answer.status()));
  const headers = answer.headers();
  check(/default-src 'none'/.test(headers['content-security-policy'] || ''), 'a CSP that forbids every load',
    headers['content-security-policy']);

  const rows = await rowsOf(page);
  const byId = Object.fromEntries(rows.map((row) => [row.id, row.state]));
  check(rows.length === Object.keys(expected).length, 'one row per tenant', JSON.stringify(rows));
  const sorted = (object) => Object.entries(object).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  check(same(sorted(byId), sorted(expected)), 'each tenant in its state', JSON.stringify(byId));
  const order = ['failing', 'refused', 'pending', 'ok'];
  const ranks = rows.map((row) => order.indexOf(row.state));
  check(ranks.every((rank, i) => i === 0 || ranks[i - 1] <= rank), 'rows ordered failing, refused, pending, ok',
    JSON.stringify(rows.map((row) => row.state)));

  // Markup in a tenant's name is text: shown as it is, and nothing of it runs or loads.
  for (const name of markupNames) {
    check(rows.some((row) => row.name === name), `the name ${JSON.stringify(name)} shows as text`);
  }
  check(await page.evaluate(() => document.querySelectorAll('script, img, iframe, object, embed').length) === 0,
    'no script, image or frame element on the page');
  check(await page.evaluate(() => window.__pwned === undefined), 'no script from a name ran');
  check(dialogs.length === 0, 'no dialog opened', JSON.stringify(dialogs));
  check(same(requests, [url]), 'the page made no request but its own', JSON.stringify(requests));
  check(consoleErrors.length === 0, 'no error in the console (no load blocked by the CSP)',
    JSON.stringify(consoleErrors));

  // The JSON form: it parses, and its tenants are the rows, in the page's order.
  const json = await (await context.request.get(`${url}?format=json`)).json();
  check(same(json.tenants.map((t) => [t.id, t.name, t.state]), rows.map((r) => [r.id, r.name, r.state])),
    'the JSON form holds the rows in the same order', JSON.stringify(json.tenants.map((t) => t.id)));
  check(json.summary.tenants === rows.length, 'the JSON summary counts every tenant');
  await context.close();

  // Without JavaScript: the page renders, and the form filters it (a GET back to the page).
  const quiet = await browser.newContext({ javaScriptEnabled: false });
  const plain = await quiet.newPage();
  await plain.goto(url);
  const summary = await summaryOf(plain);
  check((await rowsOf(plain)).length === rows.length, 'the page renders with JavaScript disabled');
  const wanted = Object.entries(expected).find(([, state]) => state === 'ok');
  if (wanted) {
    const part = wanted[0].slice(1, -1).toUpperCase();  // a part of the ID, in the other letter case
    await plain.fill('input[name=q]', part);
    await plain.selectOption('select[name=state]', 'ok');
    await Promise.all([plain.waitForNavigation(), plain.click('form button')]);
    const filtered = await rowsOf(plain);
    check(filtered.length >= 1 && filtered.length < rows.length && filtered.every((row) => row.state === 'ok' &&
      row.id.toUpperCase().includes(part)), 'the filters narrow the rows', JSON.stringify(filtered));
    check(new URL(plain.url()).searchParams.get('state') === 'ok', 'the filter is in the address', plain.url());
    check((await summaryOf(plain)) === summary, 'the summary still counts every tenant');
  }
  await quiet.close();
} finally {
  await browser.close();
}
if (failures.length > 0) {
  console.log(`${failures.length} check(s) failed`);
  process.exit(1);
}
console.log('every check passed');
