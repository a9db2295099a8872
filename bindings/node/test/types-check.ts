// A program on the package's declarations, compiled by tsc --strict --noEmit:
// what an application writes against readerkit must type-check.
import * as readerkit from 'readerkit';

async function session(port: string): Promise<string> {
  const reader: readerkit.Reader = readerkit.open(port);
  reader.on('arrival', (card: readerkit.CardArrival) => console.log(card.type));
  reader.on('removal', () => console.log('removed'));
  reader.watch();
  const card: readerkit.Card = reader.connectCardSync();
  reader.loginSync(1, 'A', 'FFFFFFFFFFFF');
  const block: Buffer = reader.readBlockSync(4);
  reader.writeBlockSync(4, block);
  const value: number = reader.incrementSync(5, 1);
  reader.writeTrailerSync(1, [255, 255, 255, 255, 255, 255], 'B0B1B2B3B4B5', [0, 0, 0, 1]);
  reader.writeTrailerSync(2, 'FFFFFFFFFFFF', 'B0B1B2B3B4B5', [2, 2, 2, 6], { irreversible: true });
  try {
    reader.loginSync(2, 'B', Buffer.alloc(6));
  } catch (error) {
    if (error instanceof readerkit.ReaderKitError) {
      console.log(error.status, error.text);
    }
  }
  await reader.unwatch();
  await reader.close();
  // @ts-expect-error only open() makes a Reader
  new readerkit.Reader();
  return `${readerkit.version()} ${card.uid} ${value} ${readerkit.ports().length}`;
}

session('COM1').then(console.log);
