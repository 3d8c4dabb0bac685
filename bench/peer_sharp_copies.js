// sharp making copies of posters already written, as a second tool run
// over postergen's output would, and as the yardstick for the copies'
// bytes: the same pixels, sharp's resize (Lanczos-3) and its encoders at the
// same qualities, as many posters in flight as there are CPUs. Prints one
// line per copy: SPEC bytes=N (summed over the posters).
// Usage: node peer_sharp_copies.js SPECS POSTER.png...
//   SPECS as postergen-batch --copies takes them, e.g. jpeg@1080,webp@1080,avif
// (writes sharp_<poster>-<WIDTH>.<ext> beside each poster)
const os = require('os');
const path = require('path');
const sharp = require('sharp');

const [specText, ...posters] = process.argv.slice(2);
const defaults = {jpeg: 80, webp: 80, avif: 50};
const extensions = {jpeg: 'jpg', webp: 'webp', avif: 'avif'};
const specs = specText.split(',').map((text) => {
  const [, format, width, quality] = text.match(/^(jpeg|webp|avif)(?:@(\d+))?(?::(\d+))?$/);
  return {format, width: width ? Number(width) : 0, quality: quality ? Number(quality) : defaults[format]};
});
const bytes = specs.map(() => 0);

async function copies(poster) {
  const stem = path.join(path.dirname(poster), 'sharp_' + path.basename(poster, '.png'));
  await Promise.all(specs.map(async (spec, k) => {
    let image = sharp(poster);
    if (spec.width && spec.width < 2160) image = image.resize(spec.width, Math.round(spec.width * 16 / 9));
    image = image[spec.format]({quality: spec.quality});
    const info = await image.toFile(`${stem}${spec.width ? '-' + spec.width : ''}.${extensions[spec.format]}`);
    bytes[k] += info.size;
  }));
}

async function pool(inFlight) {
  let next = 0;
  const worker = async () => {
    while (next < posters.length) await copies(posters[next++]);
  };
  await Promise.all(Array.from({length: Math.min(inFlight, posters.length)}, worker));
}

pool(os.availableParallelism()).then(() => {
  specs.forEach((spec, k) => console.log(`${spec.format}${spec.width ? '@' + spec.width : ''}:${spec.quality} bytes=${bytes[k]}`));
}).catch((error) => {
  console.error(error);
  process.exit(1);
});
