// Inheritance in the real window against the devnet: the owner makes the heir's kit and prints
// it to a PDF, an heir's request is cancelled by the owner's next unlock, and once the devnet's
// clock has passed the inactivity period and the 14-day wait, the heir gets the wallet back on a
// fresh data folder from the code and the words.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startDevnet } from '../devnet/client.mjs';
import { until } from './app.mjs';
import {
  assertAllTranslated, click, element, engine, importPhrase, saveWallet, screen, setPassword, start, text, type,
  waitFor, waitText,
} from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
const PASSPHRASE = 'only in the blob';
const DAY = 86400000;

const available = existsSync(new URL('../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url));
let devnet;
let scratch;

before(async () => {
  if (available) devnet = await startDevnet();
  scratch = mkdtempSync(join(tmpdir(), 'quarnel-kit-'));
});
after(async () => {
  await devnet?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const setClock = (days) => devnet.control('backend/clock', { offsetMs: Math.round(days * DAY) });
const wordsOf = (session, name) => session.execute(
  `return [...document.querySelectorAll('.modal ol[data-words="${name}"] .w')].map((w) => w.textContent).join(' ');`);
const addresses = (session) => session.execute(
  `return Object.fromEntries([...document.querySelectorAll('.address-card')].filter((c) => c.dataset.chain !== 'btc').map((c) => [c.dataset.chain, c.dataset.address]));`);
const cardsShown = async (session) => {
  await element(session, '.address-card[data-chain=eth][data-address^="0x"]');
  await element(session, '.address-card[data-chain=tron][data-address^="T"]');
};
// Typed new lines do not reach a text area through the driver: the text is pasted instead.
const paste = (session, css, value) => session.execute(
  'const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event("input"));', css, value);
const squeeze = (s) => s.replace(/\s+/g, ' ');

test('the owner prints the kit, an unlock cancels a request, and after the wait the heir restores the wallet',
  { skip: !available && 'anvil is not installed (tests/node_modules)' }, async () => {
    await setClock(0);
    let kit;
    let before;
    const owner = await start(['--devnet', devnet.url]);
    try {
      const { session } = owner;
      await setPassword(session, PASSWORD);
      await importPhrase(session, PHRASE, PASSPHRASE);
      await saveWallet(session, PASSWORD, 'Owner');
      await screen(session, 'shell');
      await cardsShown(session);
      before = await addresses(session);

      await click(session, '.account-button');
      await click(session, '.account-item.inheritance-entry');
      await element(session, '.modal .inheritance[data-state=off]');
      await click(session, '.modal .setup-inheritance');
      await element(session, '.modal select[name=days]');
      assert.equal(await session.execute('return document.querySelector(".modal select[name=days]").value'), '180');
      await session.execute('const s = document.querySelector(".modal select[name=days]"); s.value = "90"; s.dispatchEvent(new Event("change"));');
      await type(session, '.modal input[name=password]', 'not the password');
      await click(session, '.modal button[type=submit]');
      await waitText(session, '.modal .error-line', 'Невірний пароль');
      assert.deepEqual(await engine(session, 'inheritanceStatus').then((s) => s.record), null);
      await type(session, '.modal input[name=password]', PASSWORD);
      await click(session, '.modal button[type=submit]');

      await element(session, '.modal .kit-block[data-kit=heir]');
      const code = await text(session, '.modal .inheritance-code');
      const heirWords = await wordsOf(session, 'heir');
      assert.match(code, /^([0-9A-HJKMNP-TV-Z]{4}-){12}[0-9A-HJKMNP-TV-Z]{2}$/);
      assert.equal(heirWords.split(' ').length, 20);
      assert.match(squeeze(await text(session, '.modal .kit-block')), /не заходив у гаманець 90 днів і не відгукнувся протягом 14 днів після запиту\./);

      // Printed to a PDF: the code and the heir's words, nothing else of the wallet.
      const pdf = join(scratch, 'kit.pdf');
      assert.deepEqual(await session.invoke('printer', 'printToFile', { path: pdf }), { value: null });
      await click(session, '.modal .actions button.print');
      await until(async () => existsSync(pdf) && !(await session.execute('return !!document.querySelector(".print-copy")')),
        'the kit was not printed');
      await waitFor(session, () => document.querySelector('.modal .actions button.print')?.textContent === 'Роздрукувати');
      await until(() => { try { return execFileSync('pdftotext', ['-layout', pdf, '-']).length > 0; } catch { return false; } }, 'the PDF stays empty');
      const printed = squeeze(execFileSync('pdftotext', ['-raw', pdf, '-'], { encoding: 'utf8' }));
      assert.ok(printed.includes(code), `the code is not in the print:\n${printed}`);
      for (const word of heirWords.split(' ')) assert.ok(printed.includes(word), `"${word}" is not in the print`);
      assert.ok(printed.includes('Набір спадкоємця') && printed.includes('Слова спадкоємця'));

      await click(session, '.modal .kit-next');
      await element(session, '.modal .kit-block[data-kit=spare]');
      const spareWords = await wordsOf(session, 'spare');
      const spareOnly = spareWords.split(' ').filter((w) => !heirWords.split(' ').includes(w));
      assert.ok(spareOnly.length > 5);
      for (const absent of [...spareOnly, 'Owner', before.eth, before.tron, 'Портфель', 'Запасна частина'])
        assert.ok(!printed.includes(absent), `"${absent}" was printed`);
      kit = { code, heirWords, spareWords };

      await click(session, '.modal .kit-done');
      await waitText(session, '#toast', 'Спадщину налаштовано');
      await element(session, '.modal .inheritance[data-state=on]');
      const section = squeeze(await text(session, '.modal .inheritance'));
      assert.match(section, /Увімкнено для «Owner»/);
      assert.match(section, /Строк неактивності: 90 днів\./);
      assert.match(section, /Якщо не заходити, найраніше відкриється: \d+ \S+ \d{4} р\./);
      // Another period from the section's selector, and back.
      for (const days of ['730', '90']) {
        await session.execute('const s = document.querySelector(".modal .inheritance select[name=days]"); s.value = arguments[0]; s.dispatchEvent(new Event("change"));', days);
        await waitText(session, '#toast', `Строк змінено: ${days} днів`);
        await waitFor(session, (d) => document.querySelector('.modal .inheritance')?.textContent.includes(`Строк неактивності: ${d} днів.`), days);
      }
      await assertAllTranslated(session);
      const { record } = await engine(session, 'inheritanceStatus');
      assert.equal(record.days, 90);

      // An heir asks after the period; the owner's next unlock cancels the request.
      await setClock(91);
      const asked = await fetch(`${devnet.url}/backend/api/legacy/claim`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ id: record.id }) });
      assert.equal((await asked.json()).status, 'waiting');
      await session.invoke('notify', 'requestPermission');
      await click(session, '.modal-close');
      await click(session, '.lock-button');
      await screen(session, 'lock');
      await type(session, 'input[name=password]', PASSWORD);
      await click(session, 'form button[type=submit]');
      await screen(session, 'shell');
      await waitText(session, '#toast', /^Спадкоємець «Owner» запитував доступ \d+ \S+ \d{4} р\. Ви активні — запит скасовано\.$/);
      const { value: notes } = await session.invoke('automation', 'notifications');
      assert.deepEqual(notes.map((n) => n.title), ['Запит на спадщину скасовано']);
      const state = await devnet.control('backend/state', {});
      assert.equal(state.legacy[record.id].claimAt, null);
    } finally {
      await owner.close();
    }

    const heir = await start(['--devnet', devnet.url]);
    try {
      const { session } = heir;
      await setPassword(session, PASSWORD);
      await click(session, '[data-choice=legacy]');
      await waitText(session, '.modal h2', 'Отримати спадщину');
      // As a heir types it: lower case, spaces for the dashes.
      const typed = kit.code.toLowerCase().replaceAll('-', ' ');
      await type(session, '.modal input[name=code]', typed);
      await paste(session, '.modal textarea[name=words]', kit.heirWords.split(' ').slice(0, 19).join(' '));
      await click(session, '.modal button[type=submit]');
      await waitText(session, '.modal .error-line', 'Має бути 20 або 33 слова');
      await paste(session, '.modal textarea[name=words]', kit.heirWords.replace(/ /g, (m, i) => (i % 3 ? m : '\n')));
      await click(session, '.modal button[type=submit]');
      // The owner renewed on day 91: the heir's request waits for the period to pass again.
      await waitFor(session, () => !document.querySelector('.modal .claim-waiting')?.hidden);
      assert.match(squeeze(await text(session, '.modal .claim-waiting')),
        /^Запит прийнято\. Власник отримає повідомлення\. Якщо він не відгукнеться, доступ відкриється \d+ \S+ \d{4} р\. Поверніться сюди/);
      await assertAllTranslated(session);

      await setClock(91 + 91);
      await click(session, '.modal button[type=submit]');
      await element(session, '.modal input[name=name]');
      await saveWallet(session, PASSWORD, 'Inherited');
      await screen(session, 'shell');
      await cardsShown(session);
      // The same wallet, with the passphrase that came in the server's share.
      assert.deepEqual(await addresses(session), before);
    } finally {
      await heir.close();
      await setClock(0);
    }
  });

test('turning inheritance off asks first, then ends the arrangement at the service',
  { skip: !available && 'anvil is not installed (tests/node_modules)' }, async () => {
    const app = await start(['--devnet', devnet.url]);
    try {
      const { session } = app;
      await setPassword(session, PASSWORD);
      await importPhrase(session, PHRASE);
      await saveWallet(session, PASSWORD, 'Owner');
      await screen(session, 'shell');
      const { record } = await engine(session, 'setupInheritance', { password: PASSWORD, days: 365 });
      assert.ok((await devnet.control('backend/state', {})).legacy[record.id]);

      await click(session, '.account-button');
      await click(session, '.account-item.inheritance-entry');
      await element(session, '.modal .inheritance[data-state=on]');
      // "No" keeps it.
      await click(session, '.modal .turn-off');
      await waitText(session, '.modal-backdrop:last-child .modal p', /^Вимкнути спадщину\? Серверну частину буде видалено/);
      await click(session, '.modal-backdrop:last-child .modal .actions button.ghost');
      await waitFor(session, () => document.querySelectorAll('.modal').length === 1);
      assert.ok((await devnet.control('backend/state', {})).legacy[record.id]);

      await click(session, '.modal .turn-off');
      await click(session, '.modal .confirm-off');
      await waitText(session, '#toast', 'Спадщину вимкнено');
      await element(session, '.modal .inheritance[data-state=off] .setup-inheritance');
      assert.equal((await devnet.control('backend/state', {})).legacy[record.id], undefined);
      assert.equal((await engine(session, 'inheritanceStatus')).record, null);
      await assertAllTranslated(session);
    } finally {
      await app.close();
    }
  });
