// A program on the package's declarations, compiled by tsc --strict --noEmit:
// what an application writes against readerkit must type-check.
import * as readerkit from 'readerkit';

async function session(port: string): Promise<string> {
  const reader: readerkit.Reader = readerkit.open(port);
  reader.on('arrival', (card: readerkit.CardArrival) => console.log(card.type));
  reader.on('removal', () => console.log('removed'));
  reader.watch();
  const card: readerkit.Card = reader.connectCard();
  reader.login(1, 'A', 'FFFFFFFFFFFF');
  const block: Buffer = reader.readBlock(4);
  reader.writeBlock(4, block);
  const value: number = reader.increment(5, 1);
  reader.writeTrailer(1, [255, 255, 255, 255, 255, 255], 'B0B1B2B3B4B5', [0, 0, 0, 1]);
  reader.writeTrailer(2, 'FFFFFFFFFFFF', 'B0B1B2B3B4B5', [2, 2, 2, 6], { irreversible: true });
  try {
    reader.login(2, 'B', Buffer.alloc(6));
  } catch (error) {
    if (error instanceof readerkit.ReaderKitError) {
      const code: readerkit.ReaderKitErrorCode = error.code;
      console.log(error.status, error.text, code === 'LOGIN_FAILED');
      // @ts-expect-error a code of no status
      const none: readerkit.ReaderKitErrorCode = 'LOGIN_FAILURE';
      console.log(none);
    }
  }
  await reader.unwatch();
  await reader.close();
  // @ts-expect-error only open() makes a Reader
  new readerkit.Reader();
  return `${readerkit.version()} ${card.uid} ${value} ${readerkit.ports().length}`;
}

session('COM1').then(console.log);
