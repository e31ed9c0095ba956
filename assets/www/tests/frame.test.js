import { test } from 'node:test';
import assert from 'node:assert/strict';
import { backScreenToRgba, frameToRgba, rleDecode } from '../src/frame.js';

const bytes = (...values) => Uint8Array.from(values);

test('run-length records decode to exactly the expected bytes, or not at all', () => {
  const cases = [
    // [name, data, block, expected size, result or null]
    ['literal run', bytes(0x82, 1, 2, 3, 4, 5, 6), 3, 6, bytes(1, 2, 3, 4, 5, 6)],
    ['repeat run', bytes(3, 9, 8, 7), 3, 9, bytes(9, 8, 7, 9, 8, 7, 9, 8, 7)],
    ['repeat of nothing, then a literal', bytes(0, 5, 5, 5, 0x81, 1, 2, 3), 3, 3, bytes(1, 2, 3)],
    ['two-byte blocks', bytes(2, 0xab, 0xcd, 0x81, 1, 2), 2, 6, bytes(0xab, 0xcd, 0xab, 0xcd, 1, 2)],
    ['literal cut short', bytes(0x82, 1, 2, 3, 4), 3, 6, null],
    ['repeat without its block', bytes(2, 1), 3, 6, null],
    ['more than the picture', bytes(3, 1, 2, 3), 3, 6, null],
    ['less than the picture', bytes(1, 1, 2, 3), 3, 6, null],
    ['nothing at all', bytes(), 3, 3, null],
  ];
  for (const [name, data, block, size, want] of cases) {
    assert.deepEqual(rleDecode(data, block, size), want, name);
  }
});

test('a front frame turns from blue, green, red into RGBA, compressed or not', () => {
  const plain = bytes(0x10, 0x20, 0x30, 0x01, 0x02, 0x03);
  const pixels = Array.from(frameToRgba({ width: 2, height: 1, data: plain }).rgba);
  assert.deepEqual(pixels, [0x30, 0x20, 0x10, 255, 0x03, 0x02, 0x01, 255]);
  const rle = frameToRgba({ width: 2, height: 1, encoding: 'RUN_LENGTH', data: bytes(2, 0, 0, 0xff) });
  assert.deepEqual(Array.from(rle.rgba), [255, 0, 0, 255, 255, 0, 0, 255]);
});

test('frames that do not hold their picture are refused', () => {
  const cases = [
    ['plain data too short', { width: 2, height: 1, data: bytes(1, 2, 3) }],
    ['unknown encoding', { width: 1, height: 1, encoding: 'DEFLATE', data: bytes(1, 2, 3) }],
    ['no size', { width: 0, height: 1, data: bytes() }],
    ['absurd size', { width: 1 << 16, height: 1 << 16, data: bytes() }],
    ['run-length code of another size', { width: 2, height: 1, encoding: 'RUN_LENGTH', data: bytes(3, 0, 0, 0) }],
  ];
  for (const [name, frame] of cases) assert.equal(frameToRgba(frame), null, name);
});

test('the packed grey picture has its first pixel in the low nibble', () => {
  const packed = new Uint8Array(6400);
  packed[0] = 0xf1;
  const picture = backScreenToRgba(Buffer.from(packed).toString('base64') + '\r\n');
  assert.deepEqual(Array.from(picture.rgba.slice(0, 8)), [17, 17, 17, 255, 255, 255, 255, 255]);
  assert.equal(backScreenToRgba(Buffer.from(packed.subarray(1)).toString('base64')), null);
  assert.equal(backScreenToRgba('not base64!'), null);
});
