// Audio predictor of the RAR 2.0 method. Each byte is predicted from the
// channel's last byte and a weighted sum of its recent differences (and of
// the difference last seen on any channel); the stored delta is subtracted
// from the prediction. Every 32 bytes of a channel the weight whose nudge
// would have erred least over those bytes is moved by one step.
//
// Format notes: the weighted sum is a signed 32-bit value shifted right
// arithmetically by 3; the deltas count as signed bytes times 8 in the error
// measures; ties in the choice of adjustment keep the lower index, so equal
// measures change nothing.
#include "archive/rar_audio_internal.h"

namespace archive {
namespace {

int32_t audio_abs(int32_t v) { return v < 0 ? -v : v; }

int32_t audio_signed_byte(uint32_t v) {
  v &= 0xFF;
  return v >= 0x80 ? static_cast<int32_t>(v) - 0x100 : static_cast<int32_t>(v);
}

// The weights stay within -17..16: a step down needs a weight of at least
// -16 and a step up one below 16.
void audio_adjust(AudioChannel* ch) {
  int best = 0;
  for (int i = 1; i < 11; ++i) {
    if (ch->err[i] < ch->err[best]) best = i;
  }
  for (uint32_t& e : ch->err) e = 0;
  if (best == 0) return;
  int32_t& c = ch->coef[(best - 1) / 2];
  if (best % 2 == 1) {
    if (c >= -16) --c;
  } else {
    if (c < 16) ++c;
  }
}

}  // namespace

uint8_t audio_decode_byte(AudioChannel* ch, int32_t* channel_delta, uint32_t delta) {
  ch->count += 1;
  int32_t* h = ch->hist;
  h[3] = h[2];
  h[2] = h[1];
  h[1] = ch->last_delta - h[0];
  h[0] = ch->last_delta;

  const int32_t* k = ch->coef;
  int32_t sum = 8 * static_cast<int32_t>(ch->last_byte) + k[0] * h[0] + k[1] * h[1] +
                k[2] * h[2] + k[3] * h[3] + k[4] * *channel_delta;
  // Arithmetic shift of a possibly negative sum, written as a division that
  // rounds towards minus infinity so it does not depend on the compiler.
  int32_t shifted = sum >= 0 ? sum / 8 : -((-sum + 7) / 8);
  uint32_t predicted = static_cast<uint32_t>(shifted) & 0xFF;
  uint32_t byte = (predicted - (delta & 0xFF)) & 0xFF;

  int32_t d = audio_signed_byte(delta) * 8;
  int32_t cd = *channel_delta;
  uint32_t* e = ch->err;
  e[0] += static_cast<uint32_t>(audio_abs(d));
  e[1] += static_cast<uint32_t>(audio_abs(d - h[0]));
  e[2] += static_cast<uint32_t>(audio_abs(d + h[0]));
  e[3] += static_cast<uint32_t>(audio_abs(d - h[1]));
  e[4] += static_cast<uint32_t>(audio_abs(d + h[1]));
  e[5] += static_cast<uint32_t>(audio_abs(d - h[2]));
  e[6] += static_cast<uint32_t>(audio_abs(d + h[2]));
  e[7] += static_cast<uint32_t>(audio_abs(d - h[3]));
  e[8] += static_cast<uint32_t>(audio_abs(d + h[3]));
  e[9] += static_cast<uint32_t>(audio_abs(d - cd));
  e[10] += static_cast<uint32_t>(audio_abs(d + cd));

  ch->last_delta = audio_signed_byte(byte - ch->last_byte);
  *channel_delta = ch->last_delta;
  ch->last_byte = byte;

  if (ch->count % 32 == 0) audio_adjust(ch);
  return static_cast<uint8_t>(byte);
}

}  // namespace archive
