// A session of the JavaScript package on the simulated readers, as an
// application has it: ports, open, watch for the card, connect, log in,
// write and read a block, a value block, an NDEF message, a wrong key as an
// Error, the removal, unwatch and close, and a reader closed while watched.
// It runs through the asynchronous calls on a serial, a USB and a PC/SC
// reader at once, then through the Sync calls on each in turn.
//   node session.js READERSIM.EXE VERSION
// Prints "session: ok" and exits 0 when every step gave what it should.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const readerkit = require('readerkit');

const [readersim, expectedVersion] = process.argv.slice(2);
const kWait = 15000;
const kPcscPort = 'PCSC:ReaderSim Contactless 0';
// Each reader's card: its port, the name of its card in the simulator and its UID.
const kReaders = [
  { port: 'COM1', card: 'serial', uid: '11223344' },
  { port: 'USB1', card: 'usb', uid: '55667788' },
  { port: kPcscPort, card: 'pcsc', uid: '99AABBCC' },
];

function sim(...args) {
  const run = childProcess.spawnSync(readersim, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  if (run.status !== 0) {
    throw new Error(`readersim ${args.join(' ')}: ${run.error || `exit ${run.status}`} ${run.stdout}${run.stderr}`);
  }
}

// The next event of the emitter, within the bound.
function next(emitter, event) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${event} within ${kWait} ms`)), kWait);
    emitter.once(event, (value) => {
      clearTimeout(timer);
      resolve(value);
    });
  });
}

// The card calls of a reader as a session makes them, awaiting each: the
// asynchronous ones, each of which must return a Promise and never throw,
// or the Sync ones, each of which must return its result itself.
const kModes = {
  async: (reader) => new Proxy(reader, {
    get: (target, name) => (...args) => {
      let result = null;
      try {
        result = target[name](...args);
      } catch (error) {
        assert.fail(`${name} threw instead of rejecting: ${error}`);
      }
      assert.ok(result instanceof Promise, `${name} returns a Promise`);
      return result;
    },
  }),
  sync: (reader) => new Proxy(reader, {
    get: (target, name) => (...args) => {
      const result = target[`${name}Sync`](...args);
      assert.ok(!(result instanceof Promise), `${name}Sync returns its result`);
      return result;
    },
  }),
};

// The failure of the call, thrown or as a rejection, which check must accept.
async function expectFailure(call, check) {
  let failure = null;
  try {
    await call();
  } catch (error) {
    failure = error;
  }
  assert.ok(failure, 'the call fails');
  if (typeof check === 'function' && check.prototype instanceof Error) {
    assert.ok(failure instanceof check, `${failure}`);
  } else if (check instanceof RegExp) {
    assert.match(failure.message, check);
  } else {
    assert.ok(failure instanceof Error, 'an Error');
    assert.ok(failure instanceof readerkit.ReaderKitError, `${failure}`);
    assert.strictEqual(failure.status, check);
    assert.ok(failure.text.length > 0, 'with its text');
    assert.ok(failure.message.includes(failure.text));
  }
  return failure;
}

async function session({ port, card: cardName, uid }, mode) {
  const reader = readerkit.open(port);
  const calls = kModes[mode](reader);
  const pcsc = port.startsWith('PCSC:');
  const name = `${mode}-${cardName}`;
  sim('new', '1k', name, uid);
  reader.watch();
  const arrival = next(reader, 'arrival');
  sim('put', name, port);
  assert.deepStrictEqual(await arrival, { cardType: 1, type: 'Mifare 1K' });

  const card = await calls.connectCard();
  assert.strictEqual(card.type, 'Mifare 1K');
  assert.strictEqual(card.uid, uid);
  assert.strictEqual(card.sectorCount, 16);
  await calls.login(1, 'A', 'FFFFFFFFFFFF');
  const data = Buffer.from(`${mode} ${port}`.padEnd(16).slice(0, 16));
  await calls.writeBlock(4, data);
  assert.deepStrictEqual(await calls.readBlock(4), data);
  await calls.writeValue(5, 100);
  if (pcsc) {
    // PC/SC has no increment or decrement: kit error 19, the block untouched.
    await expectFailure(() => calls.increment(5, 5), 10019);
    await expectFailure(() => calls.decrement(5, 7), 10019);
    await calls.writeValue(5, 98);
  } else {
    assert.strictEqual(await calls.increment(5, 5), 105);
    assert.strictEqual(await calls.decrement(5, 7), 98);
  }
  assert.strictEqual(await calls.readValue(5), 98);
  assert.deepStrictEqual((await calls.readData(16, 16, [4, 5])).subarray(0, 4),
    Buffer.from([98, 0, 0, 0]));

  // A wrong key is the driver's "Login failed".
  const refused = await expectFailure(() => calls.login(2, 'A', [0, 0, 0, 0, 0, 0]), -4011);
  assert.strictEqual(refused.code, 'LOGIN_FAILED');
  await expectFailure(() => calls.login(2, 'C', 'FFFFFFFFFFFF'), TypeError);
  await expectFailure(() => calls.writeBlock(4, Buffer.alloc(15)), RangeError);

  // An NDEF message, as phones read it.
  await calls.ndefFormat('B0B1B2B3B4B5');
  assert.ok(await calls.ndefCapacity() > 700);
  const uri = Buffer.concat([Buffer.from([0xd1, 0x01, 0x0d, 0x55, 0x04]),
    Buffer.from('example.com/')]);
  await calls.ndefWrite(uri);
  assert.deepStrictEqual(await calls.ndefRead(), uri);
  // Bytes that are no NDEF message are refused, saying why; the card keeps its message.
  await expectFailure(() => calls.ndefWrite('hello'), TypeError);
  await expectFailure(() => calls.ndefWrite([1, 2, 3]), 10022);
  await expectFailure(() => calls.ndefWrite(Buffer.from([1, 2, 3])),
    /malformed: the record at byte 0/);
  assert.deepStrictEqual(await calls.ndefRead(), uri);

  // A trailer that would freeze its sector for good needs { irreversible: true }.
  await calls.login(15, 'B', 'B0B1B2B3B4B5');
  await expectFailure(
    () => calls.writeTrailer(15, 'D3F7D3F7D3F7', 'B0B1B2B3B4B5', [1, 1, 1, 7]), 10021);
  await calls.writeTrailer(15, 'D3F7D3F7D3F7', 'B0B1B2B3B4B5', [2, 2, 2, 6],
    { irreversible: true });
  assert.deepStrictEqual([...(await calls.readBlock(63)).subarray(6, 9)], [0x07, 0x8f, 0x0f]);
  await calls.releaseCard();

  const removal = next(reader, 'removal');
  sim('take', port);
  await removal;
  await reader.unwatch();
  await reader.close();
  await expectFailure(() => calls.connectCard(), 0x80070006 | 0);
}

async function main() {
  assert.strictEqual(readerkit.version(), expectedVersion);
  // The package's own version, and the kit's whose DLL it holds.
  const { version, readerkitVersion } = require('readerkit/package.json');
  assert.strictEqual(readerkitVersion, expectedVersion);
  assert.match(version, /^\d+\.\d+\.\d+$/);
  sim('reader', 'add', kPcscPort);
  const ports = readerkit.ports();
  assert.ok(ports.includes('COM1'), 'port discovery lists COM1');
  assert.ok(ports.includes(kPcscPort), `port discovery lists the PC/SC reader: ${ports}`);
  assert.deepStrictEqual([...readerkit.accessKey('')], [255, 255, 255, 255, 255, 255]);
  sim('take', 'COM1');

  // The readers at once, each with its own queue of calls.
  await Promise.all(kReaders.map((reader) => session(reader, 'async')));
  for (const reader of kReaders) {
    await session(reader, 'sync');
  }

  // Closed while watched, with an event on its way: the Promise resolves.
  const watched = readerkit.open('COM1');
  watched.watch();
  const again = next(watched, 'arrival');
  sim('put', 'card1k', 'COM1');
  await again;
  sim('take', 'COM1');
  await watched.close();
  await watched.close();
  sim('put', 'card1k', 'COM1');
  console.log('session: ok');
}

main().then(() => process.exit(0), (error) => {
  console.log(`session failed: ${error.stack}`);
  process.exit(1);
});
