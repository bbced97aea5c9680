/*
 * Starts SDL's audio subsystem on first use under std::call_once and funnels each device open and
 * close through one process-wide mutex; open_device answers 0 without touching SDL when the
 * subsystem failed to start.
 */
#include "media/media_engine_audio.h"

#include <mutex>

namespace video::media_audio {
namespace {

// A function-local static is constructed on first call, so it exists before any lock whatever the
// order of static initialisation.
std::mutex &device_mutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

bool sdl_audio_available()
{
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        // The host application owns signal handling; SDL must not install its own.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetMainReady();
        available = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    });
    return available;
}

SDL_AudioDeviceID open_device(const SDL_AudioSpec *wanted, SDL_AudioSpec *obtained, int allowed_changes)
{
    if (!sdl_audio_available())
        return 0;
    std::lock_guard<std::mutex> lock(device_mutex());
    return SDL_OpenAudioDevice(nullptr, 0, wanted, obtained, allowed_changes);
}

void close_device(SDL_AudioDeviceID device)
{
    if (!device)
        return;
    std::lock_guard<std::mutex> lock(device_mutex());
    SDL_CloseAudioDevice(device);
}

}  // namespace video::media_audio
