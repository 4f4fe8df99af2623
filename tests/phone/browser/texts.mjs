// Opens the phone page once per browser language and prints, for each, one JSON line of the texts
// a person sees or hears there, once the page is online. tst_phonepage compares them.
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
      const texts = await page.evaluate(() => {
        const label = (id) => document.getElementById(id).getAttribute('aria-label');
        return {
          languages: navigator.languages,
          lang: document.documentElement.lang,
          title: document.title,
          status: document.getElementById('status-text').textContent,
          labels: [label('fullscreen'), label('capture'), label('lclick'), label('rclick')],
          turn: [...document.querySelectorAll('#turn b, #turn span')].map((el) => el.textContent),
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
