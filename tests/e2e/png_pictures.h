// Test pictures for every PNG colour type and depth: noise with hard edges
// (so the resampler's lobes overshoot and clamp), and, where transparency is
// asked for, a fully transparent band on the left quarter so that some
// transparency survives any resampling.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "e2e/png_files.h"

namespace r1k::test {

enum class Transparency {
  kNone,     // no tRNS; alpha channels all at the full value
  kSome,     // tRNS used by a band of pixels, or alpha 0 and mixed alpha values
  kUnused,   // a tRNS that no pixel matches (the image stays opaque)
};

struct PictureRecipe {
  int colourType = 0;
  int depth = 8;
  Transparency transparency = Transparency::kNone;
  int paletteSize = 0;       // colour type 3: PLTE entries
  int paletteTopIndex = -1;  // colour type 3: when >= paletteSize, some pixels use this index
  bool interlaced = false;
};

inline PngPicture MakePicture(const PictureRecipe& recipe, uint32_t width, uint32_t height,
                              uint32_t seed = 1) {
  std::mt19937 random(seed);
  PngPicture p;
  p.colourType = recipe.colourType;
  p.depth = recipe.depth;
  p.width = width;
  p.height = height;
  p.interlaced = recipe.interlaced;
  const int channels = ChannelsOf(recipe.colourType);
  const uint32_t maximum = (1u << recipe.depth) - 1;
  auto any = [&](uint32_t top) { return static_cast<uint16_t>(random() % (top + 1)); };
  const bool some = recipe.transparency == Transparency::kSome;

  std::vector<uint16_t> key;  // the transparent grey or RGB of a tRNS
  if (recipe.colourType == 3) {
    for (int i = 0; i < recipe.paletteSize; ++i) {
      p.plte.push_back({static_cast<uint8_t>(any(255)), static_cast<uint8_t>(any(255)),
                        static_cast<uint8_t>(any(255))});
    }
    if (some) p.trns = std::vector<uint16_t>{0, 128};
  } else if (recipe.transparency != Transparency::kNone && (recipe.colourType == 0 || recipe.colourType == 2)) {
    key.assign(recipe.colourType == 0 ? 1 : 3, static_cast<uint16_t>(maximum / 3));
    if (recipe.colourType == 2) key[1] = static_cast<uint16_t>(maximum);
    p.trns = key;
  }

  p.samples.reserve(size_t{width} * height * channels);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool band = some && x < width / 4;
      // A hard vertical edge every 7 columns, noise in between.
      const bool edge = (x / 7 + y / 5) % 3 == 0;
      std::vector<uint16_t> pixel(channels);
      if (recipe.colourType == 3) {
        const int top = recipe.paletteTopIndex >= recipe.paletteSize ? recipe.paletteTopIndex : recipe.paletteSize - 1;
        pixel[0] = band ? 0 : (x % 13 == 5 ? static_cast<uint16_t>(top) : any(static_cast<uint32_t>(recipe.paletteSize - 1)));
      } else {
        for (int c = 0; c < channels; ++c) {
          pixel[c] = edge ? static_cast<uint16_t>((x / 7) % 2 ? maximum : 0) : any(maximum);
        }
        const bool hasAlpha = recipe.colourType == 4 || recipe.colourType == 6;
        if (hasAlpha) {
          uint16_t& alpha = pixel[channels - 1];
          if (!some) {
            alpha = static_cast<uint16_t>(maximum);
          } else if (band) {
            alpha = 0;
          } else {
            const uint32_t pick = random() % 3;
            alpha = pick == 0 ? 0 : pick == 1 ? static_cast<uint16_t>(maximum) : any(maximum);
          }
        } else if (band) {
          pixel.assign(key.begin(), key.end());
        } else if (recipe.transparency == Transparency::kUnused && pixel == key) {
          pixel[0] = static_cast<uint16_t>(pixel[0] ^ 1);  // step off the transparent colour
        }
      }
      p.samples.insert(p.samples.end(), pixel.begin(), pixel.end());
    }
  }
  return p;
}

}  // namespace r1k::test
