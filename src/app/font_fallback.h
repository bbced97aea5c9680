#pragma once

// Linux: puts the colour emoji font and the symbol fonts the packages install at the end of
// every font list the process asks fontconfig for, so that characters the interface fonts
// lack are drawn by them, emoji in colour, before any font fontconfig would rank by its own
// merits. Without this, a monochrome symbol font such as Symbola outranks the colour emoji
// font and draws every emoji, and its musical symbols have no width. Call it before the
// application object exists. Does nothing elsewhere (Windows has its own emoji fallback).
namespace font_fallback {

void prefer_installed_fallbacks();

}  // namespace font_fallback
