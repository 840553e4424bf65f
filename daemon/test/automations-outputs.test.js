// The places a run tells: each webhook preset as its service's stand-in sees
// it, the retries and waits a receiver's answers call for, the receiver's own
// words as the error, the refusals that send nothing, and the file's line.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { deliver } from '../src/automations/outputs.js';
import { freePorts, scratchFolder } from './helpers.js';
import { startReceivers } from './support/webhook-receivers.js';

process.env.TZ = 'UTC';
const AT = Date.UTC(2026, 10, 28, 9, 5);
const TOKEN = '123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw';
const SLACK = 'https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX';
const DISCORD = 'https://discord.com/api/webhooks/1234567890/abcDEF_123-xyz';

const messageOf = (text, state = 'done', extra = {}) => ({
  automation: { id: 'au_0123abcd', name: 'Nightly ✓ tests', ...extra },
  run: { id: 'ru_1', state, startedAt: AT - 60000, endedAt: AT },
  text,
});

// deliver against the stand-ins, with waits recorded instead of slept.
async function send(receivers, output, secret, message) {
  const waits = [];
  const result = await deliver(output, secret, message, { resolve: receivers.resolve, sleep: async (ms) => waits.push(ms), now: () => AT });
  return { result, waits };
}

test('each preset reaches its service in that service’s own format', async (t) => {
  const receivers = await startReceivers(t);
  const long = 'x'.repeat(5000);
  const rows = [
    ['ntfy: the text as the body, the name as an encoded Title, a failed run high with its tag',
      { kind: 'webhook', preset: 'ntfy' }, { url: 'https://ntfy.sh/tidewatch-x1' }, messageOf('Two tests failed.', 'failed'), 'ntfy',
      (req) => {
        assert.equal(req.path, '/tidewatch-x1');
        assert.equal(req.body, 'Two tests failed.');
        assert.deepEqual([req.headers['content-type'], req.headers.priority, req.headers.tags], ['text/plain; charset=utf-8', 'high', 'x']);
        assert.equal(Buffer.from(/^=\?UTF-8\?B\?(.*)\?=$/.exec(req.headers.title)[1], 'base64').toString(), 'Nightly ✓ tests');
      }],
    ['slack: {"text"} with its markup characters escaped, so no one is mentioned',
      { kind: 'webhook', preset: 'slack' }, SLACK, messageOf('<!channel> build & deploy > ok'), 'slack',
      (req) => assert.deepEqual(JSON.parse(req.body), { text: '&lt;!channel&gt; build &amp; deploy &gt; ok' })],
    ['discord: content cut to 2000 characters, mentions kept as text',
      { kind: 'webhook', preset: 'discord' }, { url: DISCORD }, messageOf(long), 'discord',
      (req) => {
        const body = JSON.parse(req.body);
        assert.deepEqual([Array.from(body.content).length, body.content.at(-1), body.allowed_mentions], [2000, '…', { parse: [] }]);
      }],
    ['telegram: sendMessage at the bot’s path with chat_id and text cut to 4096',
      { kind: 'webhook', preset: 'telegram' }, { botToken: TOKEN, chatId: '@tidewatch' }, messageOf(long), 'telegram',
      (req) => {
        assert.equal(req.path, `/bot${TOKEN}/sendMessage`);
        const body = JSON.parse(req.body);
        assert.deepEqual([body.chat_id, Array.from(body.text).length], ['@tidewatch', 4096]);
      }],
    ['post: JSON of the automation, the run and the text',
      { kind: 'webhook', preset: 'post' }, 'https://hooks.example.com/in?k=1', messageOf('All green.'), 'post',
      (req) => {
        assert.equal(req.path, '/in?k=1');
        assert.deepEqual(JSON.parse(req.body), { automation: { id: 'au_0123abcd', name: 'Nightly ✓ tests' }, run: messageOf('').run, text: 'All green.' });
      }],
  ];
  for (const [name, output, secret, message, service, check] of rows) {
    await t.test(name, async () => {
      const before = receivers[service].requests.length;
      const { result } = await send(receivers, { id: 'ou_1', ...output }, secret, message);
      assert.deepEqual(result, { state: 'sent', at: AT });
      assert.equal(receivers[service].requests.length, before + 1);
      check(receivers[service].requests.at(-1));
    });
  }
});

test('a receiver’s failures are tried again or not as its answer says, and its words are the error', async (t) => {
  const receivers = await startReceivers(t);
  const rows = [
    ['a 5xx is tried three times with growing waits', 'slack', SLACK, ['rollup_error', 'rollup_error', 'rollup_error'], 3, [1000, 4000], 'Slack answered 500: rollup_error'],
    ['a 5xx that passes is sent on the next try', 'slack', SLACK, ['rollup_error'], 2, [1000], null],
    ['Discord’s 429 waits its retry_after in seconds', 'discord', DISCORD, ['rate_limited'], 2, [1500], null],
    ['Telegram’s 429 waits its parameters.retry_after', 'telegram', { botToken: TOKEN, chatId: '42' }, ['flood'], 2, [2000], null],
    ['a 429 that asks for an hour gives up at once', 'discord', DISCORD, ['slow_down'], 1, [], 'Discord answered 429: You are being rate limited.'],
    ['a 429 without an end stays a 429 to the last try', 'ntfy', 'https://ntfy.sh/t1', ['rate_limited', 'rate_limited', 'rate_limited'], 3, [1000, 4000],
      'ntfy answered 429: limit reached: too many requests; increase your limits with a paid plan, see https://ntfy.sh'],
    ['a 4xx is never tried again', 'slack', SLACK, ['channel_is_archived'], 1, [], 'Slack answered 410: channel_is_archived'],
    ['Discord’s own words for a gone webhook', 'discord', DISCORD, ['unknown_webhook'], 1, [], 'Discord answered 404: Unknown Webhook'],
    ['Telegram’s description', 'telegram', { botToken: TOKEN, chatId: '42' }, ['chat_not_found'], 1, [], 'Telegram answered 400: Bad Request: chat not found'],
    ['a redirect is not followed', 'post', 'https://hooks.example.com/in', ['moved'], 1, [], 'hooks.example.com answered 302.'],
    ['the address never shows, even when the receiver repeats it', 'post', 'https://hooks.example.com/secret-path-4f9a', ['not_found'], 1, [],
      'hooks.example.com answered 404: Cannot POST …'],
  ];
  for (const [name, preset, secret, plan, tries, waits, error] of rows) {
    await t.test(name, async () => {
      const before = receivers[preset].requests.length;
      receivers[preset].plan(...plan);
      const sent = await send(receivers, { id: 'ou_1', kind: 'webhook', preset }, secret, messageOf('Done.'));
      assert.deepEqual(sent.result, error === null ? { state: 'sent', at: AT } : { state: 'failed', error, at: AT });
      assert.deepEqual([receivers[preset].requests.length - before, sent.waits], [tries, waits]);
    });
  }
});

test('what can’t be sent is refused before anything leaves, and no bot token is ever told', async (t) => {
  const receivers = await startReceivers(t);
  const [nobody] = await freePorts(1);
  const closed = { resolve: () => `http://127.0.0.1:${nobody}/`, sleep: async () => {}, now: () => AT };
  const rows = [
    ['a plain http address', { preset: 'slack' }, 'http://hooks.slack.com/services/T0/B0/X', 'It sends only to https addresses.'],
    ['an address with a password in it', { preset: 'post' }, 'https://me:pw@hooks.example.com/', 'It sends only to https addresses.'],
    ['an address the store no longer has', { preset: 'ntfy' }, null, 'Its address isn’t kept any more. Paste it again.'],
    ['a bot token that isn’t one', { preset: 'telegram' }, { botToken: '12:../../x', chatId: '42' }, 'Its bot token isn’t one from @BotFather.'],
    ['Telegram without a chat', { preset: 'telegram' }, { botToken: TOKEN }, 'It has no chat to write to.'],
  ];
  for (const [name, output, secret, error] of rows) {
    await t.test(name, async () => {
      const { result } = await send(receivers, { id: 'ou_1', kind: 'webhook', ...output }, secret, messageOf('Done.'));
      assert.deepEqual(result, { state: 'failed', error, at: AT });
    });
  }
  assert.equal(Object.values(receivers).reduce((sum, receiver) => sum + (receiver.requests?.length ?? 0), 0), 0);

  const unreachable = await deliver({ id: 'ou_1', kind: 'webhook', preset: 'telegram' }, { botToken: TOKEN, chatId: '42' }, messageOf('Done.'), closed);
  assert.deepEqual(unreachable, { state: 'failed', error: 'Couldn’t reach api.telegram.org (ECONNREFUSED).', at: AT });
});

test('a file output adds one line a run inside the project, and never a secret file or a place outside', async (t) => {
  const folder = await scratchFolder(t);
  const project = path.join(folder, 'project');
  fs.mkdirSync(project);
  fs.mkdirSync(path.join(folder, 'elsewhere'));
  fs.symlinkSync(path.join(folder, 'elsewhere'), path.join(project, 'out'));
  fs.symlinkSync(path.join(folder, 'elsewhere', 'log.md'), path.join(project, 'log.md'));
  const write = (filePath, text, extra = { projectPath: project }) =>
    deliver({ id: 'ou_2', kind: 'file', path: filePath }, null, messageOf(text, 'done', extra), { now: () => AT });

  assert.deepEqual(await write('notes/briefs.md', 'First line\nand its second.'), { state: 'sent', at: AT });
  assert.deepEqual(await write(path.join(project, 'notes/briefs.md'), ''), { state: 'sent', at: AT });
  assert.equal(
    fs.readFileSync(path.join(project, 'notes/briefs.md'), 'utf8'),
    '2026-11-28 09:05 Nightly ✓ tests: First line and its second.\n2026-11-28 09:05 Nightly ✓ tests: Nightly ✓ tests\n',
  );
  const rows = [
    ['a path that climbs out', '../outside.md', 'Its file isn’t inside the project.'],
    ['a folder that links out', 'out/x.md', 'Its file isn’t inside the project.'],
    ['a file that is a link', 'log.md', 'Its path isn’t a plain file.'],
    ['an environment file', 'config/.env.local', 'Its file holds secrets, so nothing is written there.'],
    ['a file in .git', '.git/config', 'Its file holds secrets, so nothing is written there.'],
  ];
  for (const [name, filePath, error] of rows) {
    await t.test(name, async () => assert.deepEqual(await write(filePath, 'x'), { state: 'failed', error, at: AT }));
  }
  assert.deepEqual(await write('notes.md', 'x', {}), { state: 'failed', error: 'It has no project folder to write in.', at: AT });
  assert.deepEqual(fs.readdirSync(path.join(folder, 'elsewhere')), []);
  assert.equal(fs.existsSync(path.join(folder, 'outside.md')), false);
});
