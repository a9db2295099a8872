// A script that only watches: nothing but the watch keeps it alive until the
// card comes, which node-check puts on the reader once the script says
// "watching".
//   node watch-only.js
'use strict';

const readerkit = require('readerkit');

const reader = readerkit.open('COM1');
reader.on('arrival', async ({ type }) => {
  console.log(`arrival: ${type}`);
  await reader.close();
});
reader.watch();
console.log('watching');
