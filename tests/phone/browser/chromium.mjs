// Debian's chromium, headless and phone-sized, for the phone page's tests: a fresh profile each
// time, and only loopback pages.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function loopbackPage(address) {
  const url = new URL(address);
  if (url.hostname !== '127.0.0.1')
    throw new Error(`only loopback pages are loaded, not ${url.href}`);
  return url;
}

// A browser context like a phone held sideways; options go to Playwright as they are (locale...).
// close() ends the browser and removes its profile.
export async function openPhone(options = {}) {
  const userDataDir = mkdtempSync(join(tmpdir(), 'tovrin-chromium-'));
  const removeProfile = () => rmSync(userDataDir, { recursive: true, force: true });
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync', '--disable-quic'],
      viewport: { width: 844, height: 390 },
      deviceScaleFactor: 2,
      isMobile: true,
      hasTouch: true,
      timeout: 60000,
      ...options,
    });
  } catch (error) {
    removeProfile();
    throw error;
  }
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    close: async () => {
      await context.close();
      removeProfile();
    },
  };
}

export async function until(condition, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > end)
      throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}
