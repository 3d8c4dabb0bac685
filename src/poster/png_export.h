// Writes the contents of a texture to a PNG file.
#ifndef POSTERGEN_POSTER_PNG_EXPORT_H_
#define POSTERGEN_POSTER_PNG_EXPORT_H_

#include <SDL.h>

// Reads the texture back as RGBA, then hands the pixels to a poster writer
// (poster/export_queue.h), which saves them as PNG, replacing any file at
// path only once the new one is whole on the disk. A render target without
// alpha (the canvas) is read where it is; any other texture is first copied
// onto an RGBA target, which is kept for the next export of the same size,
// until releaseExportTarget (a failure releases it). Success and every
// failure are logged in the order the exports began; nothing is returned.
// The render target is left at the texture read.
void saveTextureAsPng(SDL_Texture* texture, const char* path);

// Destroys the kept target; the run calls it once the posters are drawn.
void releaseExportTarget();

#endif  // POSTERGEN_POSTER_PNG_EXPORT_H_
