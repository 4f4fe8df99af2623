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
  // The query of every request for the screen, in order.
  const screenFetches = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname === '/screen.jpg')
      screenFetches.push(url.search);
  });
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

  // Macros: the host lists two, one of them playing and named with markup.
  await step('macros-wanted');
  const hostile = '<b id="injected">刷怪</b> "quoted"\nline';
  const macroNames = () => page.$$eval('#macro-list .macro .name', (els) => els.map((el) => el.textContent));
  const macroPlaying = () => page.$$eval('#macro-list .macro', (els) => els.map((el) => el.getAttribute('aria-pressed')));
  const shown = (selector) => page.locator(selector).isVisible();
  await until(async () => (await macroNames()).length === 2, 'the macro list');
  check(JSON.stringify(await macroNames()) === JSON.stringify(['刷怪', hostile]), `names ${await macroNames()}`);
  check((await page.locator('#injected').count()) === 0, 'a name became markup');
  check((await macroPlaying()).join() === 'false,true', `playing ${await macroPlaying()}`);
  check((await page.locator('#macro-count').textContent()) === '1', 'the strip does not say one plays');
  check(await shown('#macro-toggle'), 'no macro strip');
  // The list opens from the strip, and a tap on a name asks for that macro.
  const tapOn = async (selector) => {
    const at = await centre(selector);
    await touch('touchStart', [{ x: at.x, y: at.y, id: 20 }]);
    await touch('touchEnd', []);
  };
  await tapOn('#macro-toggle');
  await until(() => shown('#macro-list'), 'the macro list to open');
  from = sent.length;
  await tapOn('#macro-list .macro[data-id="3"]');
  await until(() => has(from, { t: 'm', id: 3, on: true }), 'a request to play macro 3');
  check(since(from).length === 1, `asking sent ${since(from)}`);
  // Shown playing once the server says so.
  await step('macro-asked');
  await until(async () => (await macroPlaying()).join() === 'true,true', 'macro 3 to show playing');
  check((await page.locator('#macro-count').textContent()) === '2', 'the strip does not say two play');
  from = sent.length;
  await tapOn('#macro-list .macro[data-id="3"]');
  await until(() => has(from, { t: 'm', id: 3, on: false }), 'a request to stop macro 3');
  await step('macro-stop-asked');
  await until(async () => !(await shown('#macro-toggle')) && !(await shown('#macro-list')),
              'the strip to go with the last macro');

  // Turbo. A lone long-press on A marks it; its press and release went out as a tap's do.
  const isTurbo = () => page.locator('[data-b="A"]').evaluate((el) => el.classList.contains('turbo'));
  // What the long-press sent, once it has been let go.
  const longPressA = async (id) => {
    const was = await isTurbo();
    const at = sent.length;
    await touch('touchStart', [{ x: a.x, y: a.y, id }]);
    await until(async () => (await isTurbo()) !== was, 'a long-press to toggle A', 3000);
    await touch('touchEnd', []);
    await until(() => has(at, { t: 'u', b: 'A' }), 'the long-press to be let go');
    return since(at).join();
  };
  const pressed = await longPressA(21);
  check(pressed === '{"t":"d","b":"A"},{"t":"u","b":"A"}', `long-press: ${pressed}`);
  const tapA = async () => {
    const at = sent.length;
    await touch('touchStart', [{ x: a.x, y: a.y, id: 22 }]);
    await touch('touchEnd', []);
    await until(() => since(at).length >= 2, 'a tap on A');
    return since(at).join();
  };
  check((await tapA()) === '{"t":"d","b":"A","r":10},{"t":"u","b":"A"}', 'a turbo tap at the default rate');
  // A faster rate, kept with the mark over a reload.
  await tapOn('#rate-up');
  await until(async () => (await page.locator('#rate-value').textContent()) === '15/秒', 'the rate to rise');
  await page.reload();
  await until(async () => (await link()) === 'online', 'the page to come back', 20000);
  check(await isTurbo(), 'the mark was lost in a reload');
  check((await page.locator('#rate-value').textContent()) === '15/秒', 'the rate was lost in a reload');
  check((await tapA()) === '{"t":"d","b":"A","r":15},{"t":"u","b":"A"}', 'a turbo tap at the rate set');

  // Held while the other thumb is on a stick, A repeats on the console and keeps its mark: a
  // hold during play marks nothing, however long.
  from = sent.length;
  await touch('touchStart', [{ x: leftStick.x, y: leftStick.y, id: 23 }, { x: a.x, y: a.y, id: 24 }]);
  await until(() => has(from, { t: 'd', b: 'A', r: 15 }), 'a turbo hold of A');
  await step('turbo-held');
  await touch('touchEnd', []);
  check(await isTurbo(), 'a hold beside a stick changed the mark');
  await until(() => has(from, { t: 'u', b: 'A' }), 'the turbo hold to end');
  await step('turbo-lifted');

  // A second long-press makes A plain again; it was a turbo press, and it is let go as one.
  check((await longPressA(25)) === '{"t":"d","b":"A","r":15},{"t":"u","b":"A"}', 'the long-press that unmarks');
  check((await tapA()) === '{"t":"d","b":"A"},{"t":"u","b":"A"}', 'a plain tap after unmarking');

  // The console's screen. Not shared: nothing of it shows, and the page says nothing of it.
  const viewSent = (from = 0) => since(from).filter((m) => m.includes('"t":"v"'));
  const screenNote = () => page.locator('#screen-note').textContent();
  // The colour in the middle of the picture shown, or nothing while there is none.
  const screenColour = () => page.evaluate(() => {
    const img = document.getElementById('screen-image');
    if (!img.getAttribute('src') || !img.complete || img.naturalWidth === 0)
      return null;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const context = canvas.getContext('2d');
    context.drawImage(img, img.naturalWidth / 2, img.naturalHeight / 2, 1, 1, 0, 0, 1, 1);
    return [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  });
  // JPEG shifts a plain colour a little.
  const showing = async (rgb) => {
    const colour = await screenColour();
    return colour !== null && colour.every((value, i) => Math.abs(value - rgb[i]) < 40);
  };
  const red = [255, 0, 0];
  const blue = [0, 0, 255];
  const green = [0, 255, 0];
  const setHidden = (hidden) => page.evaluate((hide) => {
    if (hide) {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    } else {
      delete document.visibilityState;
      delete document.hidden;
    }
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  check(!(await shown('#screen-toggle')) && !(await shown('#screen')), 'the screen shows while not shared');
  check(viewSent().length === 0, `view messages while not shared: ${viewSent()}`);
  await step('screen-wanted');

  // Shared: the chip comes, the picture stays closed until asked for.
  await until(() => shown('#screen-toggle'), 'the screen chip');
  check(!(await shown('#screen')), 'the picture opened by itself');
  from = sent.length;
  await tapOn('#screen-toggle');
  await until(() => shown('#screen'), 'the picture to open');
  await until(() => has(from, { t: 'v', on: true }), 'the page to say it shows the screen');
  check(viewSent(from).length === 1, `opening sent ${viewSent(from)}`);
  await until(async () => (await screenNote()) === '暂无画面', 'the note that there is no picture');
  check(screenFetches.length === 0, `fetched ${screenFetches} before any frame`);
  // Clear of every control, and inside the window.
  {
    const box = await page.locator('#screen').boundingBox();
    const viewport = page.viewportSize();
    check(box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width && box.y + box.height <= viewport.height,
          `the picture is off the window: ${JSON.stringify(box)}`);
    const controls = await page.$$eval('[data-b], [data-stick], [data-dpad], #top, #extras', (els) =>
      els.map((el) => ({ id: el.id || el.dataset.b, box: el.getBoundingClientRect().toJSON() })));
    for (const { id, box: c } of controls) {
      const apart = box.x + box.width <= c.left || c.right <= box.x || box.y + box.height <= c.top || c.bottom <= box.y;
      check(apart, `the picture covers ${id}`);
    }
  }
  await step('screen-open');

  // A frame announced: fetched by its serial and shown, with its age.
  await until(() => showing(red), 'the first picture');
  check(screenFetches.join() === '?n=1', `fetched ${screenFetches}`);
  check(/^(刚刚|\d+ 秒前)$/.test(await screenNote()), `the age reads ${await screenNote()}`);
  check((await page.locator('#screen-image').evaluate((img) => [img.naturalWidth, img.naturalHeight]).then(String))
        === '1280,720', 'the picture is not the frame');
  // Two frames at once: the second is announced while the first is on its way, and fetched after it.
  await step('screen-shown');
  await until(() => screenFetches.length >= 3, 'the page to fetch the newer frame after the other');
  await until(() => showing(blue), 'the newest picture');
  check(screenFetches.join() === '?n=1,?n=2,?n=3', `fetched ${screenFetches}`);

  // Kept open over a reload: the new connection hears the page shows it, and it fetches the newest.
  from = sent.length;
  await page.reload();
  await until(async () => (await link()) === 'online', 'the page to come back', 20000);
  await until(() => has(from, { t: 'v', on: true }), 'the reloaded page to say it shows the screen');
  await until(() => showing(blue), 'the picture after a reload');
  check(screenFetches.join() === '?n=1,?n=2,?n=3,?n=3', `fetched ${screenFetches}`);
  await step('screen-reloaded');

  // Hidden: it stops, and says so. Visible again: it starts and fetches what came meanwhile.
  from = sent.length;
  await setHidden(true);
  await until(() => has(from, { t: 'v', on: false }), 'the hidden page to stop showing the screen');
  await step('screen-hidden');
  const fetchedHidden = screenFetches.length;
  check(fetchedHidden === 4, `fetched while hidden: ${screenFetches}`);
  from = sent.length;
  await setHidden(false);
  await until(() => has(from, { t: 'v', on: true }), 'the page to show the screen again');
  await until(() => showing(green), 'the picture that came while hidden');
  check(screenFetches.slice(fetchedHidden).join() === '?n=4', `fetched ${screenFetches}`);

  // Sharing ends while it is open: chip, panel and picture go, and the page stops.
  from = sent.length;
  await step('screen-seen');
  await until(async () => !(await shown('#screen-toggle')) && !(await shown('#screen')),
              'the screen to go with the sharing');
  await until(() => has(from, { t: 'v', on: false }), 'the page to stop when sharing ends');
  check((await screenColour()) === null, 'a picture stays after sharing ended');
  // Shared again: open as it was left, with the frame there is.
  from = sent.length;
  await step('screen-unshared');
  await until(() => shown('#screen'), 'the picture to come back open');
  await until(() => has(from, { t: 'v', on: true }), 'the page to show the screen again');
  await until(() => showing(green), 'the picture after sharing again');
  check(screenFetches.slice(fetchedHidden).join() === '?n=4,?n=4', `fetched ${screenFetches}`);

  // Closed from its chip: it stops; the chip goes when sharing ends.
  from = sent.length;
  await tapOn('#screen-toggle');
  await until(() => has(from, { t: 'v', on: false }), 'closing to stop showing the screen');
  check(!(await shown('#screen')), 'the picture stays after closing');
  await step('screen-closed');
  await until(async () => !(await shown('#screen-toggle')), 'the chip to go with the sharing');
  check(viewSent(from).length === 1, `after closing: ${viewSent(from)}`);

  check(strays.length === 0, `the page asked for more than its host: ${strays.join(' ')}`);
  console.log('done');
} catch (error) {
  console.error(`drive.mjs: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await phone?.close();
  process.exit();
}
