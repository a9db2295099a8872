// The queue of a reader's asynchronous calls, on the simulated readers: the
// calls reach the card one at a time in the order called, a failure does not
// stop those after it, a forgotten await leaves the reader usable, two
// readers work at once, close() rejects the calls queued and sends nothing
// after the one under way, the caller's bytes are taken when the call is
// made, and a Sync call refuses to come between queued ones. The simulated
// serial driver holds its reads on demand (Sim_HoldCalls), so that a call
// stays under way for as long as a step needs, and journals every call.
//   node queue.js READERSIM.EXE
// Prints "queue: ok" and exits 0 when every step gave what it should.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const koffi = require('koffi');
const path = require('path');
const readerkit = require('readerkit');

const [readersim] = process.argv.slice(2);
const kWait = 15000;
const RK_E_READER_CLOSED = 0x80070006 | 0;
const kKey = 'FFFFFFFFFFFF';
const kWrongKey = [0, 0, 0, 0, 0, 0];

function sim(...args) {
  const run = childProcess.spawnSync(readersim, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  if (run.status !== 0) {
    throw new Error(`readersim ${args.join(' ')}: ${run.error || `exit ${run.status}`} ${run.stdout}${run.stderr}`);
  }
}

// The serial driver the kit loaded, beside readerkit.dll: its test controls.
const serial = (() => {
  const folder = path.join(path.dirname(require.resolve('readerkit')), `win32-${process.arch}`);
  const dll = koffi.load(path.join(folder, 'ACR120.dll'));
  const journal = dll.func('int __stdcall Sim_GetJournal(char *buffer, int size)');
  return {
    hold: dll.func('void __stdcall Sim_HoldCalls(const char *entry)'),
    release: dll.func('void __stdcall Sim_ReleaseCalls(void)'),
    callsInside: dll.func('int32_t __stdcall Sim_GetCallsInProgress(void)'),
    clearJournal: dll.func('void __stdcall Sim_ClearJournal(void)'),
    leaveDuring: dll.func('void __stdcall Sim_LeaveFieldDuring(int calls)'),
    // The calls since the journal was cleared, each as its entry point and
    // its arguments after the handle: 'Read 1 4' (station 1, block 4), 'Close'.
    calls() {
      const size = journal(null, 0);
      const text = Buffer.alloc(size);
      journal(text, size);
      return text.toString('latin1', 0, size - 1).split('\n').filter((line) => line !== '')
        .map((line) => {
          const [entry, , ...args] = line.split(' = ')[0].split(' ');
          return [entry.replace(/^ACR120_/, ''), ...args].join(' ');
        });
    },
  };
})();

// Resolves once the condition holds, polling; rejects past the bound.
async function until(condition, what) {
  const end = Date.now() + kWait;
  while (!condition()) {
    if (Date.now() > end) {
      throw new Error(`not ${what} within ${kWait} ms`);
    }
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// The promise's outcome, or a failure past the bound.
function within(promise, what) {
  let timer = null;
  const bound = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`not ${what} within ${kWait} ms`)), kWait);
  });
  return Promise.race([promise, bound]).finally(() => clearTimeout(timer));
}

// A read of the reader under way and held inside the driver: the Promise of
// the call (in an object, which an async function does not wait for), once
// the driver has it.
async function heldRead(reader, block) {
  serial.hold('ACR120_Read');
  const read = reader.readBlock(block);
  await until(() => serial.callsInside() === 1, 'the read inside the driver');
  return { read };
}

function withStatus(status) {
  return (error) => error instanceof readerkit.ReaderKitError && error.status === status;
}

// A reader with the card alone on it, connected and logged in to sector 1;
// a card of that name is made first unless it is there again.
function openWithCard(port, card, again = false) {
  if (!again) {
    sim('new', '1k', card);
  }
  sim('take', port);
  sim('put', card, port);
  const reader = readerkit.open(port);
  reader.connectCardSync();
  reader.loginSync(1, 'A', kKey);
  return reader;
}

// Calls made without waiting reach the card in the order made and settle in
// it; a refused login rejects, and the calls after it run all the same.
async function callsRunInTheirOrder() {
  const reader = openWithCard('COM1', 'ordered');
  const first = Buffer.alloc(16, 0xa1);
  const second = Buffer.alloc(16, 0xb2);
  serial.clearJournal();
  const settled = [];
  const calls = [reader.writeBlock(4, first), reader.readBlock(4), reader.writeBlock(4, second),
    reader.readBlock(4), reader.login(2, 'A', kWrongKey), reader.login(1, 'A', kKey),
    reader.readBlock(4)].map((call, index) => call.finally(() => settled.push(index)));
  const results = await Promise.allSettled(calls);
  assert.deepStrictEqual(settled, [0, 1, 2, 3, 4, 5, 6], 'settled in the order made');
  assert.deepStrictEqual(results.map((result) => result.status), ['fulfilled', 'fulfilled',
    'fulfilled', 'fulfilled', 'rejected', 'fulfilled', 'fulfilled']);
  assert.deepStrictEqual(results[1].value, first);
  assert.deepStrictEqual(results[3].value, second);
  assert.ok(withStatus(-4011)(results[4].reason), `${results[4].reason}`);
  assert.deepStrictEqual(results[6].value, second);
  assert.deepStrictEqual(serial.calls().filter((call) => !call.startsWith('MultiTagSelect')), [
    `Write 1 4 ${first.toString('hex').toUpperCase()}`, 'Read 1 4',
    `Write 1 4 ${second.toString('hex').toUpperCase()}`, 'Read 1 4',
    'Login 1 2 0 0 000000000000', `Login 1 1 0 0 ${kKey}`, 'Read 1 4']);
  await reader.close();
}

// A call nobody waits for, that succeeds or fails: the reader goes on with
// the next, and the failure reaches the process as an unhandled rejection.
async function aForgottenAwaitLeavesTheReaderUsable() {
  const reader = openWithCard('COM1', 'forgotten');
  const data = Buffer.from('written, unawait');
  reader.writeBlock(4, data);
  assert.deepStrictEqual(await reader.readBlock(4), data);

  const unhandled = within(new Promise((resolve) => process.once('unhandledRejection', resolve)),
    'an unhandled rejection');
  reader.login(2, 'A', kWrongKey);
  await reader.login(1, 'A', kKey);
  assert.deepStrictEqual(await reader.readBlock(4), data);
  assert.ok(withStatus(-4011)(await unhandled), 'the forgotten login failed as it should');
  assert.deepStrictEqual(reader.readBlockSync(4), data, 'the Sync forms too, once idle');
  await reader.close();
}

// While a read on the serial reader is held inside its driver, the USB
// reader's calls go through, and the JavaScript thread runs.
async function twoReadersAtOnce() {
  const held = openWithCard('COM1', 'held');
  const other = openWithCard('USB1', 'other');
  let heldDone = false;
  const read = (await heldRead(held, 4)).read.finally(() => {
    heldDone = true;
  });
  const data = Buffer.from('the other reader');
  await other.writeBlock(4, data);
  assert.deepStrictEqual(await other.readBlock(4), data);
  await other.writeValue(5, 7);
  assert.strictEqual(await other.increment(5, 3), 10);
  assert.strictEqual(heldDone, false, 'the serial reader\'s read is still held');
  serial.release();
  assert.deepStrictEqual(await read, Buffer.alloc(16));
  await Promise.all([held.close(), other.close()]);
}

// close() while a call is under way and others are queued: the queued ones
// reject as closed at once and never reach the card, the one under way
// finishes, and then the reader closes.
async function closeRejectsTheCallsQueued() {
  const reader = openWithCard('COM1', 'closing');
  serial.clearJournal();
  const order = [];
  const read = (await heldRead(reader, 4)).read.then(() => order.push('read'));
  const queued = [reader.writeBlock(4, Buffer.alloc(16, 0xee)), reader.readBlock(5),
    reader.writeValue(6, 1), reader.releaseCard()];
  const queuedDone = queued.map((call) => call.then(() => order.push('resolved'),
    (error) => order.push(withStatus(RK_E_READER_CLOSED)(error) ? 'closed' : `${error}`)));
  const closed = reader.close().then(() => order.push('close'));
  await within(Promise.all(queuedDone), 'the queued calls settled');
  assert.deepStrictEqual(order, ['closed', 'closed', 'closed', 'closed'], 'rejected at once');
  await assert.rejects(reader.readBlock(4), withStatus(RK_E_READER_CLOSED), 'a call after close');
  serial.release();
  await Promise.all([read, closed]);
  assert.deepStrictEqual(order.slice(4), ['read', 'close'], 'close waits for the read');
  assert.deepStrictEqual(serial.calls(), ['Read 1 4', 'Close'], 'nothing sent after the read');
  const again = openWithCard('COM1', 'closing', true);
  assert.deepStrictEqual(again.readBlockSync(4), Buffer.alloc(16), 'block 4 as it was');
  await again.close();
}

// The bytes of a call are the caller's when the call is made: changed while
// it waits in the queue, they reach the card as they were.
async function theBytesAreTakenWhenTheCallIsMade() {
  const reader = openWithCard('COM1', 'copied');
  const { read } = await heldRead(reader, 4);
  const block = Buffer.from('as made, queued.');
  const data = new Uint8Array(Buffer.from('long data, as it was made'));
  const key = Buffer.from(kKey, 'hex');
  const calls = [reader.login(1, 'A', key), reader.writeBlock(4, block),
    reader.writeData(0, data, [5, 6])];
  const expected = [Buffer.from(block), Buffer.from(data)];
  for (const bytes of [block, data, key]) {
    bytes.fill(0xee);
  }
  serial.release();
  await Promise.all([read, ...calls]);
  assert.deepStrictEqual(await reader.readBlock(4), expected[0]);
  assert.deepStrictEqual((await reader.readData(0, expected[1].length, [5, 6])), expected[1]);
  await reader.close();
}

// A Sync call while calls are queued or under way is refused before any
// argument is looked at, sends nothing, and leaves the queue as it was.
async function aSyncCallDoesNotComeBetween() {
  const reader = openWithCard('COM1', 'between');
  const before = reader.readBlockSync(4);
  serial.clearJournal();
  const { read } = await heldRead(reader, 4);
  const queued = reader.readBlock(5);
  for (const [name, args] of [['readBlock', [4]], ['writeBlock', [4, Buffer.alloc(16, 1)]],
    ['login', [1, 'A', kKey]], ['connectCard', []], ['releaseCard', []], ['readData', [0, 16]],
    ['ndefRead', []], ['writeBlock', ['not a block', 'x']]]) {
    assert.throws(() => reader[`${name}Sync`](...args),
      /busy with asynchronous calls/, `${name}Sync`);
  }
  // watch() would wait for the held read on this thread: it is refused too.
  assert.throws(() => reader.watch(), /busy with asynchronous calls/, 'watch');
  serial.release();
  await Promise.all([read, queued]);
  assert.deepStrictEqual(serial.calls(), ['Read 1 4', 'Read 1 5'], 'only the queued calls');
  assert.deepStrictEqual(reader.readBlockSync(4), before, 'Sync calls once idle');
  reader.watch();
  await reader.close();
}

// A long write the card leaves during its 12th block write fails with the
// blocks it wrote, the one in doubt and those it never reached, in the
// Promise and the Sync form alike; the card agrees.
async function aLongWriteThatStopsSaysHowFarItGot() {
  const list = [];
  for (let block = 1; block < 64; ++block) {
    if (block % 4 !== 3) {
      list.push(block);
    }
  }
  const old = Buffer.alloc(47 * 16, 0x5c);
  for (const form of ['Promise', 'Sync']) {
    const reader = openWithCard('COM1', `stops${form}`);
    reader.writeDataSync(0, old);
    // The calls of the same write from the same login, to find the 12th write.
    reader.loginSync(1, 'A', kKey);
    serial.clearJournal();
    reader.writeDataSync(0, old);
    const twelfth = serial.calls().map((call, index) => [call, index])
      .filter(([call]) => call.startsWith('Write ')).map(([, index]) => index)[11];
    reader.loginSync(1, 'A', kKey);
    serial.clearJournal();
    serial.leaveDuring(twelfth);
    const data = Buffer.alloc(47 * 16, 0xa7);
    let failure = null;
    try {
      if (form === 'Promise') {
        await reader.writeData(0, data);
      } else {
        reader.writeDataSync(0, data);
      }
    } catch (error) {
      failure = error;
    }
    serial.leaveDuring(-1);
    assert.ok(failure instanceof readerkit.ReaderKitError, `${form}: ${failure}`);
    assert.deepStrictEqual(failure.written, list.slice(0, 11), form);
    assert.deepStrictEqual(failure.unknown, [list[11]], form);
    assert.deepStrictEqual(failure.notWritten, list.slice(12), form);
    await reader.close();
    const again = openWithCard('COM1', `stops${form}`, true);
    const card = again.readDataSync(0, 47 * 16);
    assert.strictEqual(card[10 * 16], 0xa7, `${form}: the last block written`);
    assert.strictEqual(card[11 * 16], 0xa7, `${form}: the card left once the write took effect`);
    assert.strictEqual(card[12 * 16], 0x5c, `${form}: the first block not written`);
    await again.close();
  }
}

async function main() {
  sim('take', 'COM1'); // whatever an earlier script left there
  await callsRunInTheirOrder();
  await aForgottenAwaitLeavesTheReaderUsable();
  await twoReadersAtOnce();
  await closeRejectsTheCallsQueued();
  await theBytesAreTakenWhenTheCallIsMade();
  await aSyncCallDoesNotComeBetween();
  await aLongWriteThatStopsSaysHowFarItGot();
  sim('take', 'COM1');
  sim('take', 'USB1');
  console.log('queue: ok');
}

main().then(() => process.exit(0), (error) => {
  serial.release();
  console.log(`queue failed: ${error.stack}`);
  process.exit(1);
});
