// Takes a picture of a page in the installed chromium, headless: the top of it, as a laptop
// shows it.
//
//   node screenshot.mjs <page URL> <PNG file> [<width> <height>]
import { chromium } from 'playwright-core';

const [url, file, width = '1200', height = '900'] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
try {
  const page = await browser.newPage({ viewport: { width: Number(width), height: Number(height) } });
  const answer = await page.goto(url);
  if (answer.status() !== 200) throw new Error(`${url} answered ${answer.status()}`);
  await page.screenshot({ path: file });
} finally {
  await browser.close();
}
