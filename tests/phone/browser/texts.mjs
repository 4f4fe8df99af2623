// Opens the phone page once per browser language and prints, for each, one JSON line of the texts
// a person sees or hears there, once the page is online, its turbo hint shown and the screen
// (shared, with no picture yet) opened. tst_phonepage compares them.
// Usage: node texts.mjs http://127.0.0.1:PORT/ LOCALE...
import { loopbackPage, openPhone, until } from './chromium.mjs';

const pageUrl = loopbackPage(process.argv[2]);
try {
  for (const locale of process.argv.slice(3)) {
    const phone = await openPhone({ locale });
    try {
      const { context, page } = phone;
      await context.route('**/*', (route) =>
        new URL(route.request().url()).origin === pageUrl.origin ? route.continue() : route.abort());
      await page.goto(pageUrl.href);
      await until(async () => (await page.evaluate(() => document.body.dataset.link)) === 'online',
                  'the page to connect', 20000);
      // The hint a tap on the turbo label shows.
      const hint = await page.locator('#rate-label').boundingBox();
      await page.touchscreen.tap(hint.x + hint.width / 2, hint.y + hint.height / 2);
      await until(async () => (await page.locator('#toast').textContent()) !== '', 'the turbo hint');
      await until(() => page.locator('#screen-toggle').isVisible(), 'the screen chip');
      const chip = await page.locator('#screen-toggle').boundingBox();
      await page.touchscreen.tap(chip.x + chip.width / 2, chip.y + chip.height / 2);
      await until(async () => (await page.locator('#screen-note').textContent()) !== '', 'the screen note');
      const texts = await page.evaluate(() => {
        const label = (id) => document.getElementById(id).getAttribute('aria-label');
        return {
          languages: navigator.languages,
          lang: document.documentElement.lang,
          title: document.title,
          status: document.getElementById('status-text').textContent,
          labels: [label('fullscreen'), label('capture'), label('lclick'), label('rclick')],
          turn: [...document.querySelectorAll('#turn b, #turn span')].map((el) => el.textContent),
          turbo: [document.getElementById('rate-label').textContent, label('rate-down'), label('rate-up'),
                  document.getElementById('rate-value').textContent, document.getElementById('toast').textContent,
                  document.querySelector('[data-b="A"]').dataset.badge],
          macros: document.querySelector('#macro-toggle [data-text]').textContent,
          screen: [document.getElementById('screen-toggle').textContent.trim(),
                   document.getElementById('screen-note').textContent],
        };
      });
      console.log(JSON.stringify({ locale, ...texts }));
    } finally {
      await phone.close();
    }
  }
} catch (error) {
  console.error(`texts.mjs: ${error.stack ?? error}`);
  process.exitCode = 1;
}
