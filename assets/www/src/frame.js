// Pictures of the displays as the device sends them, turned into RGBA pixels for a canvas.

export const FRONT = { width: 72, height: 16 };
export const BACK = { width: 160, height: 80 };

const PIXEL_BYTES = { RGB888: 3, L8: 1, L4: 0.5 };
// The block of the run-length code: one pixel, or two for the packed grey picture.
const RLE_BLOCK = { RGB888: 3, L8: 1, L4: 2 };

/**
 * The device's block run-length code: records of an op byte (bit 7: that many literal blocks
 * follow; clear: one block repeated that many times). Null when the data is malformed or does not
 * give exactly `expected` bytes.
 */
export function rleDecode(data, block, expected) {
  const out = new Uint8Array(expected);
  let at = 0;
  let i = 0;
  while (i < data.length) {
    const op = data[i++];
    const count = op & 0x7f;
    const size = count * block;
    if (at + size > expected) return null;
    if (op & 0x80) {
      if (i + size > data.length) return null;
      out.set(data.subarray(i, i + size), at);
      i += size;
    } else {
      if (i + block > data.length) return null;
      for (let n = 0; n < count; n++) out.set(data.subarray(i, i + block), at + n * block);
      i += block;
    }
    at += size;
  }
  return at === expected ? out : null;
}

function l4ToRgba(packed, count, rgba) {
  // Two pixels a byte, the first in the low nibble.
  for (let p = 0; p < count; p++) {
    const byte = packed[p >> 1];
    const grey = ((p & 1) ? byte >> 4 : byte & 0x0f) * 17;
    rgba[p * 4] = grey;
    rgba[p * 4 + 1] = grey;
    rgba[p * 4 + 2] = grey;
    rgba[p * 4 + 3] = 255;
  }
}

/**
 * RGBA pixels of a decoded frame message (fields as the schema names them, enums as names), or
 * null when the frame is malformed.
 */
export function frameToRgba(frame) {
  const { width, height } = frame;
  const format = frame.pixel_format || 'RGB888';
  if (!(format in PIXEL_BYTES) || !width || !height || width * height > 1 << 20) return null;
  const size = Math.ceil(width * height * PIXEL_BYTES[format]);
  const data = frame.data || new Uint8Array(0);
  let pixels;
  if ((frame.encoding || 'PLAIN') === 'PLAIN') pixels = data.length === size ? data : null;
  else if (frame.encoding === 'RUN_LENGTH') pixels = rleDecode(data, RLE_BLOCK[format], size);
  else return null;
  if (!pixels) return null;
  const rgba = new Uint8ClampedArray(width * height * 4);
  if (format === 'L4') {
    l4ToRgba(pixels, width * height, rgba);
  } else {
    for (let p = 0; p < width * height; p++) {
      if (format === 'RGB888') {
        // Blue, green, red: the order the device's frame buffer holds them in.
        rgba[p * 4] = pixels[p * 3 + 2];
        rgba[p * 4 + 1] = pixels[p * 3 + 1];
        rgba[p * 4 + 2] = pixels[p * 3];
      } else {
        rgba[p * 4] = rgba[p * 4 + 1] = rgba[p * 4 + 2] = pixels[p];
      }
      rgba[p * 4 + 3] = 255;
    }
  }
  return { width, height, rgba };
}

/** RGBA pixels of the back display from GET /api/screen?display=1 (Base64 of the packed picture). */
export function backScreenToRgba(base64) {
  let binary;
  try {
    binary = atob(base64.trim());
  } catch {
    return null;
  }
  const count = BACK.width * BACK.height;
  if (binary.length !== count / 2) return null;
  const packed = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) packed[i] = binary.charCodeAt(i);
  const rgba = new Uint8ClampedArray(count * 4);
  l4ToRgba(packed, count, rgba);
  return { width: BACK.width, height: BACK.height, rgba };
}
