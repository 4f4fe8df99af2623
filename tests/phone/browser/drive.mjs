// Plays the phone page in headless Chromium, step by step with the test host (tst_phonepage):
// after each step it prints "step NAME" and waits for "ok" on stdin before going on. The host
// checks what reached the pad; this side checks what the page sent and showed.
// Usage: node drive.mjs http://127.0.0.1:PORT/
import { loopbackPage, openPhone, until } from './chromium.mjs';
import { createInterface } from 'node:readline';

const pageUrl = loopbackPage(process.argv[2]);

const host = createInterface({ input: process.stdin })[Symbol.asyncIterator]();
async function step(name) {
  console.log(`step ${name}`);
  const { value, done } = await host.next();
  if (done || value.trim() !== 'ok')
    throw new Error(`host stopped after step ${name}: ${done ? 'end of input' : value}`);
}

function check(condition, what) {
  if (!condition)
    throw new Error(what);
}

let phone;
try {
  // The Chinese page: the status texts below are checked as they read.
  phone = await openPhone({ locale: 'zh-CN' });
  const { context, page } = phone;

  // Anything but the page's own origin is refused, and remembered: the page must need nothing else.
  const strays = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin === pageUrl.origin)
      return route.continue();
    strays.push(url.href);
    return route.abort();
  });

  const sent = [];
  page.on('websocket', (ws) => {
    check(new URL(ws.url()).hostname === '127.0.0.1', `WebSocket to ${ws.url()}`);
    ws.on('framesent', (frame) => sent.push(JSON.parse(frame.payload)));
  });
  const cdp = await context.newCDPSession(page);
  const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  const centre = async (selector) => {
    const box = await page.locator(selector).boundingBox();
    check(box, `no ${selector} on the page`);
    return { x: box.x + box.width / 2, y: box.y + box.height / 2, size: box.width };
  };
  const link = () => page.evaluate(() => document.body.dataset.link);
  const statusText = () => page.locator('#status-text').textContent();
  const since = (from) => sent.slice(from).map((m) => JSON.stringify(m));
  const has = (from, message) => since(from).includes(JSON.stringify(message));

  await page.goto(pageUrl.href);
  await until(async () => (await link()) === 'online', 'the page to connect', 20000);
  check((await statusText()) === '已连接', `status reads ${await statusText()}`);
  await step('online');

  // A stick and a button at once; the stick pushed up and to the right.
  const leftStick = await centre('#lzone');
  const a = await centre('[data-b="A"]');
  const reach = (await page.locator('#lzone .base').boundingBox()).width / 2 * 0.8;
  let from = sent.length;
  await touch('touchStart', [{ x: leftStick.x, y: leftStick.y, id: 1 }, { x: a.x, y: a.y, id: 2 }]);
  await touch('touchMove', [{ x: leftStick.x + reach, y: leftStick.y - reach, id: 1 }, { x: a.x, y: a.y, id: 2 }]);
  await until(() => since(from).length >= 2, 'the press and the push to be sent');
  {
    const messages = sent.slice(from);
    check(messages.length === 2, `sent ${since(from)}`);
    check(has(from, { t: 'd', b: 'A' }), `no press of A in ${since(from)}`);
    const push = messages.find((m) => m.t === 's');
    check(push && push.side === 'LEFT' && push.x > 0.6 && push.y > 0.6, `push ${JSON.stringify(push)}`);
  }
  await step('holding');

  from = sent.length;
  await touch('touchEnd', []);
  await until(() => since(from).length >= 2, 'the release and the centring');
  await new Promise((resolve) => setTimeout(resolve, 200));
  check(since(from).length === 2 && has(from, { t: 'u', b: 'A' }) && has(from, { t: 's', side: 'LEFT', x: 0, y: 0 }),
        `after lifting: ${since(from)}`);
  await step('lifted');

  // Hold B and the right stick, then the page goes to the background. Headless Chromium never
  // hides a page by itself, so it gets the same event a phone's browser sends.
  const b = await centre('[data-b="B"]');
  const rightStick = await centre('#rzone');
  from = sent.length;
  await touch('touchStart', [{ x: b.x, y: b.y, id: 3 }, { x: rightStick.x, y: rightStick.y, id: 4 }]);
  await touch('touchMove', [{ x: b.x, y: b.y, id: 3 }, { x: rightStick.x - reach, y: rightStick.y + reach / 2, id: 4 }]);
  await until(() => since(from).length >= 2, 'B and the right stick');
  await step('holding-again');

  from = sent.length;
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await until(() => since(from).length >= 2, 'the page to let go when hidden');
  check(has(from, { t: 'u', b: 'B' }) && has(from, { t: 's', side: 'RIGHT', x: 0, y: 0 }), `hidden: ${since(from)}`);
  await step('hidden');

  // The fingers come up while hidden: nothing is left to release.
  from = sent.length;
  await touch('touchEnd', []);
  await new Promise((resolve) => setTimeout(resolve, 300));
  check(since(from).length === 0, `lifting after hiding sent ${since(from)}`);
  await page.evaluate(() => {
    delete document.visibilityState;
    delete document.hidden;
    document.dispatchEvent(new Event('visibilitychange'));
  });

  // The host takes the server away, and later brings it back on the same ports.
  await step('drop');
  await until(async () => (await link()) === 'offline', 'the page to notice the lost link');
  check((await statusText()) === '连接断开，正在重连…', `status reads ${await statusText()}`);
  await step('offline');
  await until(async () => (await link()) === 'online', 'the page to reconnect', 30000);
  await step('reconnected');

  const x = await centre('[data-b="X"]');
  from = sent.length;
  await touch('touchStart', [{ x: x.x, y: x.y, id: 5 }]);
  await touch('touchEnd', []);
  await until(() => since(from).length >= 2, 'a tap on X');
  check(since(from).join() === '{"t":"d","b":"X"},{"t":"u","b":"X"}', `tap: ${since(from)}`);
  await step('tapped');

  check(strays.length === 0, `the page asked for more than its host: ${strays.join(' ')}`);
  console.log('done');
} catch (error) {
  console.error(`drive.mjs: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await phone?.close();
  process.exit();
}
