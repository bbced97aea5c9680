#pragma once

#include <SDL.h>

namespace video::media_audio {

// SDL's audio subsystem, started once per process on first use and never shut down, so that
// engines on different threads neither race its start nor pull it from under each other.
// False when no audio driver works (no sound card, SDL_AUDIODRIVER naming none that exists).
bool sdl_audio_available();

// Opening and closing devices are serialised across engines. Returns 0 when no device opens.
SDL_AudioDeviceID open_device(const SDL_AudioSpec *wanted, SDL_AudioSpec *obtained, int allowed_changes);
void close_device(SDL_AudioDeviceID device);

}  // namespace video::media_audio
