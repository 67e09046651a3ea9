// Draws the gauge glyph (black on transparent) as PNG files: the application icons, the 32 px tray
// image and the page's 128 px icon. Run with `node assets/make-icons.mjs`; the PNGs are committed.
import { writeFileSync, mkdirSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// Shapes in unit coordinates, y growing downwards, centre (0.5, 0.5).
const R = 0.36; // arc mid radius
const THICK = 0.13;
const NEEDLE_ANGLE = (12 * Math.PI) / 180; // right and slightly up
const NEEDLE_LEN = 0.33;
const NEEDLE_BASE = 0.085; // half width at the centre
const HUB = 0.075;

function inArc(x, y) {
  const dx = x - 0.5;
  const dy = 0.5 - y; // y up
  const r = Math.hypot(dx, dy);
  if (Math.abs(r - R) > THICK / 2) return false;
  // Open quarter: lower right (angles between -90 and 0 degrees).
  const a = Math.atan2(dy, dx);
  return !(a < 0 && a > -Math.PI / 2);
}

function inNeedle(x, y) {
  const dx = x - 0.5;
  const dy = 0.5 - y;
  // Rotate into the needle's frame: u along the needle, v across it.
  const u = dx * Math.cos(NEEDLE_ANGLE) + dy * Math.sin(NEEDLE_ANGLE);
  const v = -dx * Math.sin(NEEDLE_ANGLE) + dy * Math.cos(NEEDLE_ANGLE);
  if (u < 0 || u > NEEDLE_LEN) return Math.hypot(dx, dy) <= HUB;
  return Math.abs(v) <= NEEDLE_BASE * (1 - u / NEEDLE_LEN);
}

function draw(size) {
  const ss = 8; // supersampling per axis
  const rgba = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let hits = 0;
      for (let sy = 0; sy < ss; sy++) {
        for (let sx = 0; sx < ss; sx++) {
          const x = (px + (sx + 0.5) / ss) / size;
          const y = (py + (sy + 0.5) / ss) / size;
          if (inArc(x, y) || inNeedle(x, y)) hits++;
        }
      }
      rgba[(py * size + px) * 4 + 3] = Math.round((255 * hits) / (ss * ss));
    }
  }
  return rgba;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function png(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0; // filter: none
    rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function write(path, size) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, png(size, draw(size)));
}

for (const size of [16, 24, 32, 48, 64, 256]) write(join(here, 'icons', `brivel-${size}.png`), size);
write(join(here, '..', 'ui', 'public', 'brivel-icon.png'), 128);
