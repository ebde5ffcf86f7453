// Codec lookup by name.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/setup/JobFiles.h"

namespace qv {

// An empty name means nothing is forced: it succeeds with codec left nullptr. Every failure
// records a NoEncoder or NoDecoder error, returns false and leaves codec nullptr.
bool TJobFiles::FindCodecByName(const std::string& name, AVMediaType kind, bool encoder, int strictness,
                                    const AVCodec*& codec)
{
    codec = nullptr;
    if (name.empty())
        return true;
    const char* what = encoder ? "encoder" : "decoder";
    const ErrorKind kindMissing = encoder ? ErrorKind::NoEncoder : ErrorKind::NoDecoder;
    const AVCodec* found = encoder ? avcodec_find_encoder_by_name(name.c_str())
                                   : avcodec_find_decoder_by_name(name.c_str());
    if (found == nullptr) {
        SetLastError(kindMissing, std::string("Unknown ") + what + " '" + name + "'");
        return false;
    }
    // Found but of another media type, such as an audio decoder's name given for video.
    if (found->type != kind) {
        SetLastError(kindMissing, std::string("Invalid ") + what + " type '" + name + "'");
        return false;
    }
    // An experimental codec is accepted only when strictness is at or below
    // FF_COMPLIANCE_EXPERIMENTAL.
    if ((found->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strictness > FF_COMPLIANCE_EXPERIMENTAL) {
        std::string text = std::string(what) + " '" + found->name +
                           "' is experimental and might produce bad results.\r\n"
                           "Add '-strict experimental' if you want to use it.";
        // The default codec for the same codec id is suggested only when it is not experimental
        // itself.
        const AVCodec* fallback = encoder ? avcodec_find_encoder(found->id) : avcodec_find_decoder(found->id);
        if (fallback && !(fallback->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
            text += std::string("\r\nOr use the non experimental ") + what + " '" + fallback->name + "'.";
        SetLastError(kindMissing, text);
        return false;
    }
    codec = found;
    return true;
}

} // namespace qv
