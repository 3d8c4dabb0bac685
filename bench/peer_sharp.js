// The peer most web and Node teams would pick: sharp (libvips) making the
// same posters as a Node user's batch script would, with a pool that keeps
// as many posters in flight as there are CPUs this process may use (each
// poster's libvips work spreads over sharp's own threads as well). The
// background is stretched over the poster, the photograph fitted and
// centred in its box, the caption (set by Pango in font.ttf, wrapped at 2000
// pixels) fitted and centred in its box. PNG settings: "adaptive" asks
// libvips for adaptive row filters, which makes files of about postergen's
// size; "default" is sharp's own (no filters, files about twice as large).
// With COPIES (as postergen-batch --copies takes them, e.g.
// jpeg@1080,webp@1080 or avif), each poster is composed once into pixels,
// and the PNG and each copy are written from those pixels, as a Node user
// publishing posters would; copies are resized by sharp's default
// (Lanczos-3) at the same qualities as postergen's.
// Usage: node peer_sharp.js WORKLOAD_DIR adaptive|default [COPIES]
// (writes sharp_result<i>.png there, and sharp_result<i>[-<WIDTH>].<ext>)
const fs = require('fs');
const os = require('os');
const path = require('path');
const sharp = require('sharp');

const [dir, setting, copyText] = process.argv.slice(2);
const defaults = {jpeg: 80, webp: 80, avif: 50};
const extensions = {jpeg: 'jpg', webp: 'webp', avif: 'avif'};
const copies = (copyText ? copyText.split(',') : []).map((text) => {
  const [, format, width, quality] = text.match(/^(jpeg|webp|avif)(?:@(\d+))?(?::(\d+))?$/);
  return {format, width: width ? Number(width) : 0, quality: quality ? Number(quality) : defaults[format]};
});
const [count, size] = fs.readFileSync(path.join(dir, 'size.txt'), 'utf8').trim().split(/\s+/).map(Number);
const png = setting === 'adaptive' ? {adaptiveFiltering: true, compressionLevel: 6} : {};
const font = path.join(dir, 'font.ttf');

async function fitted(input, w, h) {
  return sharp(input).resize(w, h, {fit: 'contain', background: {r: 0, g: 0, b: 0, alpha: 0}}).png({compressionLevel: 0}).toBuffer();
}

async function poster(i) {
  const caption = fs.readFileSync(path.join(dir, `d${i}.txt`), 'utf8');
  const text = await sharp({text: {text: caption.replace(/&/g, '&amp;').replace(/</g, '&lt;'),
                                   fontfile: font, font: 'sans', dpi: Math.round(size * 72 / 12),
                                   width: 2000, rgba: true}}).png({compressionLevel: 0}).toBuffer();
  const [photo, words] = await Promise.all([
    fitted(path.join(dir, `city_photo${i}.jpeg`), 1292, 1292), fitted(text, 1625, 980)]);
  const composed = sharp(path.join(dir, 'bg.png'))
    .resize(2160, 3840, {fit: 'fill'})
    .composite([{input: photo, left: 443, top: 711}, {input: words, left: 275, top: 2450}]);
  const name = path.join(dir, `sharp_result${i}`);
  if (!copies.length) {
    await composed.png(png).toFile(`${name}.png`);
    return;
  }
  const {data, info} = await composed.raw().toBuffer({resolveWithObject: true});
  const pixels = () => sharp(data, {raw: {width: info.width, height: info.height, channels: info.channels}});
  await Promise.all([pixels().png(png).toFile(`${name}.png`), ...copies.map((copy) => {
    let image = pixels();
    if (copy.width) image = image.resize(copy.width, Math.round(copy.width * 16 / 9));
    return image[copy.format]({quality: copy.quality})
      .toFile(`${name}${copy.width ? '-' + copy.width : ''}.${extensions[copy.format]}`);
  })]);
}

// Each of the pool's workers takes the next poster once its own is written.
async function pool(inFlight) {
  let next = 1;
  const worker = async () => {
    while (next <= count) await poster(next++);
  };
  await Promise.all(Array.from({length: Math.min(inFlight, count)}, worker));
}

pool(os.availableParallelism()).catch((error) => {
  console.error(error);
  process.exit(1);
});
