// Threads that ran before readerkit.dll was loaded fail as every other: two
// Workers start at once, and the first to open a reader loads the DLL, which
// never saw the other's thread start; each fails every kind of call three
// times, in its Sync form on the Worker's thread and asynchronously on
// koffi's threads, and the process lives on.
//   node threads.js
// Prints "threads: ok" and exits 0.
'use strict';

const assert = require('assert');
const { Worker, isMainThread, workerData, parentPort } = require('worker_threads');

async function inWorker() {
  const readerkit = require('readerkit');
  const reader = readerkit.open(workerData);
  const noCard = (error) => error instanceof readerkit.ReaderKitError && error.status === 10003;
  for (let round = 0; round < 3; ++round) {
    for (const [name, args] of [['readBlock', [4]], ['ndefRead', []],
      ['login', [1, 'A', 'FFFFFFFFFFFF']]]) {
      assert.throws(() => reader[`${name}Sync`](...args), noCard, `${name}Sync`);
      await assert.rejects(reader[name](...args), noCard, name);
    }
  }
  await reader.close();
  return 'failed as expected';
}

async function main() {
  // readerkit is not loaded here: the Workers' threads exist before it is.
  const results = ['COM1', 'USB1'].map((port) => new Promise((resolve, reject) => {
    const worker = new Worker(__filename, { workerData: port });
    worker.once('message', resolve);
    worker.once('error', reject);
  }));
  assert.deepStrictEqual(await Promise.all(results),
    ['failed as expected', 'failed as expected']);
  console.log('threads: ok');
}

if (isMainThread) {
  main().then(() => process.exit(0), (error) => {
    console.log(`threads failed: ${error.stack}`);
    process.exit(1);
  });
} else {
  inWorker().then((result) => parentPort.postMessage(result),
    (error) => parentPort.postMessage(`worker failed: ${error.stack}`));
}
