'use strict';
// Pictures as the tests compare them: decoded by ImageMagick into raw RGB bytes.
const { execFileSync } = require('node:child_process');

// { width, height, rgb } of an encoded picture (a Buffer) or a picture file.
function decode(input) {
  const source = Buffer.isBuffer(input) ? '-' : input;
  const options = { maxBuffer: 256 << 20, input: Buffer.isBuffer(input) ? input : undefined };
  const [width, height] = execFileSync('identify', ['-format', '%w %h', source], options)
    .toString().trim().split(' ').map(Number);
  const rgb = execFileSync('convert', [source, '-depth', '8', 'rgb:-'], options);
  return { width, height, rgb };
}

// The colour [r, g, b] at (x, y).
function pixel(picture, x, y) {
  const i = (y * picture.width + x) * 3;
  return [...picture.rgb.subarray(i, i + 3)];
}

function near(a, b, tolerance) {
  return a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
}

// The share of pixels whose channels differ by more than `tolerance`, and the mean difference.
function difference(a, b, tolerance) {
  let off = 0;
  let sum = 0;
  for (let i = 0; i < a.rgb.length; i += 3) {
    const d = Math.max(Math.abs(a.rgb[i] - b.rgb[i]), Math.abs(a.rgb[i + 1] - b.rgb[i + 1]),
      Math.abs(a.rgb[i + 2] - b.rgb[i + 2]));
    sum += d;
    if (d > tolerance) off += 1;
  }
  const pixels = a.rgb.length / 3;
  return { share: off / pixels, mean: sum / pixels };
}

module.exports = { decode, pixel, near, difference };
