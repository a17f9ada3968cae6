#include "GsmFrames.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstring>

namespace lk
{

struct GsmDecoder::Library
{
    // libgsm's own values: its option that reads Microsoft's packing of two frames in 65 bytes.
    static constexpr int optionWav49 = 4;

    using Create = void* (*)();
    using Destroy = void (*) (void*);
    using Option = int (*) (void*, int, int*);
    using Decode = int (*) (void*, unsigned char*, short*);

    void* handle = nullptr;
    Create create = nullptr;
    Destroy destroy = nullptr;
    Option option = nullptr;
    Decode decode = nullptr;

    static const Library* system()
    {
        static const std::unique_ptr<Library> loaded = load();
        return loaded.get();
    }

    static std::unique_ptr<Library> load()
    {
        auto* handle = dlopen ("libgsm.so.1", RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            return {};

        auto library = std::make_unique<Library>();
        library->handle = handle;
        library->create = reinterpret_cast<Create> (dlsym (handle, "gsm_create"));
        library->destroy = reinterpret_cast<Destroy> (dlsym (handle, "gsm_destroy"));
        library->option = reinterpret_cast<Option> (dlsym (handle, "gsm_option"));
        library->decode = reinterpret_cast<Decode> (dlsym (handle, "gsm_decode"));

        if (library->create == nullptr || library->destroy == nullptr || library->option == nullptr
             || library->decode == nullptr)
        {
            dlclose (handle);
            return {};
        }

        return library;
    }
};

bool GsmDecoder::available()
{
    return Library::system() != nullptr;
}

std::unique_ptr<GsmDecoder> GsmDecoder::create()
{
    const auto* library = Library::system();

    if (library == nullptr)
        return {};

    std::unique_ptr<GsmDecoder> decoder (new GsmDecoder (*library));
    decoder->state = decoder->makeState();
    decoder->atTheStart = decoder->makeState();

    if (decoder->state == nullptr || decoder->atTheStart == nullptr)
        return {};

    // The library's state is one block of plain numbers from malloc (no pointers in it):
    // two made alike are alike to their last byte, so a copy is a state made anew.
    decoder->stateBytes = juce::jmin (malloc_usable_size (decoder->state), malloc_usable_size (decoder->atTheStart));
    return decoder;
}

void* GsmDecoder::makeState() const
{
    auto* made = gsm.create();

    if (made != nullptr)
    {
        int wav49 = 1;
        gsm.option (made, Library::optionWav49, &wav49);
    }

    return made;
}

GsmDecoder::~GsmDecoder()
{
    if (state != nullptr)
        gsm.destroy (state);

    if (atTheStart != nullptr)
        gsm.destroy (atTheStart);
}

void GsmDecoder::restart() noexcept
{
    std::memcpy (state, atTheStart, stateBytes);
}

bool GsmDecoder::decodeBlock (const juce::uint8* block, juce::int16* samples) noexcept
{
    if (state == nullptr)
        return false;

    // The library reads 33 bytes for the first frame and 32 for the second; each call is
    // given its own copy, as it takes a pointer it does not promise to leave alone.
    unsigned char first[33], second[33] = {};
    std::memcpy (first, block, 33);
    std::memcpy (second, block + 33, 32);

    return gsm.decode (state, first, reinterpret_cast<short*> (samples)) == 0
        && gsm.decode (state, second, reinterpret_cast<short*> (samples + 160)) == 0;
}

} // namespace lk
