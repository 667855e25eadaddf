// The audio predictor on its own: prediction, error measures and the weight
// adjustment every 32 bytes of a channel. Expected values are worked out by
// hand from the predictor's rules.
#include <gtest/gtest.h>

#include "archive/rar_audio_internal.h"

namespace {

using archive::AudioChannel;
using archive::audio_decode_byte;

TEST(RarAudio, FirstBytesFromAClearedState) {
  struct Case {
    uint32_t delta;
    uint8_t byte;
    const char* label;
  };
  const Case cases[] = {
      {0, 0, "delta 0 predicts 0"},
      {5, 251, "delta 5: 0 - 5 in the low 8 bits"},
      {255, 1, "delta 255: 0 - 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AudioChannel ch;
    int32_t shared = 0;
    EXPECT_EQ(audio_decode_byte(&ch, &shared, c.delta), c.byte);
    EXPECT_EQ(ch.count, 1u);
    EXPECT_EQ(ch.last_byte, c.byte);
  }
}

TEST(RarAudio, PredictionUsesWeightsHistoryAndTheSharedDelta) {
  struct Case {
    int32_t coef[5];
    uint32_t last_byte;
    int32_t last_delta;
    int32_t hist0;
    int32_t shared;
    uint8_t byte;
    const char* label;
  };
  const Case cases[] = {
      // hist[0] becomes 10: (800 + 10) >> 3 = 101
      {{1, 0, 0, 0, 0}, 100, 10, 0, 0, 101, "weight 0 on the last difference"},
      // hist[1] = 10 - 4 = 6: (800 + 2 * 6) >> 3 = 101
      {{0, 2, 0, 0, 0}, 100, 10, 4, 0, 101, "weight 1 on the change of the difference"},
      // (0 + 3 * -24) >> 3 = -9 -> 247
      {{0, 0, 0, 0, 3}, 0, 0, 0, -24, 247, "weight 4 on the shared delta"},
      // -100 >> 3 rounds down to -13 (243), not towards zero (-12, 244)
      {{1, 0, 0, 0, 0}, 0, -100, 0, 0, 243, "negative sums shift arithmetically"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AudioChannel ch;
    for (int i = 0; i < 5; ++i) ch.coef[i] = c.coef[i];
    ch.last_byte = c.last_byte;
    ch.last_delta = c.last_delta;
    ch.hist[0] = c.hist0;
    int32_t shared = c.shared;
    EXPECT_EQ(audio_decode_byte(&ch, &shared, 0), c.byte);
    // The new difference becomes the shared one.
    EXPECT_EQ(shared, ch.last_delta);
    EXPECT_EQ(ch.last_delta, static_cast<int8_t>(c.byte - c.last_byte));
  }
}

TEST(RarAudio, DeltaCountsAsASignedByteInTheErrorMeasures) {
  AudioChannel ch;
  int32_t shared = 0;
  (void)audio_decode_byte(&ch, &shared, 200);  // -56, times 8
  EXPECT_EQ(ch.err[0], 448u);
  EXPECT_EQ(ch.err[1], 448u);  // history still zero
  EXPECT_EQ(ch.err[10], 448u);
}

TEST(RarAudio, WeightsStayWithinTheirLimits) {
  struct Case {
    int weight;     // which coef
    int favoured;   // the error measure made smallest
    int32_t before;
    int32_t after;
    const char* label;
  };
  const Case cases[] = {
      {0, 2, 15, 16, "raised up to 16"},
      {0, 2, 16, 16, "not raised past 16"},
      {0, 1, -16, -17, "lowered down to -17"},
      {0, 1, -17, -17, "not lowered past -17"},
      {4, 10, 16, 16, "the shared-delta weight is capped too"},
      {4, 9, -17, -17, "and floored"},
      {2, 6, 3, 4, "measure 6 raises weight 2"},
      {3, 7, 3, 2, "measure 7 lowers weight 3"},
      {1, 0, 3, 3, "measure 0 changes nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AudioChannel ch;
    ch.coef[c.weight] = c.before;
    ch.count = 31;  // the next byte is the channel's 32nd
    for (uint32_t& e : ch.err) e = 100000;
    ch.err[c.favoured] = 0;
    int32_t shared = 0;
    (void)audio_decode_byte(&ch, &shared, 0);
    EXPECT_EQ(ch.coef[c.weight], c.after);
    for (uint32_t e : ch.err) EXPECT_EQ(e, 0u);
  }
}

TEST(RarAudio, AdjustmentEvery32BytesOfEachChannel) {
  // Two channels in turn, delta 1 throughout, so each channel's bytes fall
  // by 1 (difference -1). Channel 0 starts with a shared delta of 0: its
  // measures 2 and 10 tie at 8 + 31 * 7 and the lower index raises weight 0.
  // Channel 1 already sees channel 0's -1: measure 10 (32 * 7) beats measure
  // 2 and raises weight 4. Each adjusts after its own 32nd byte: the 63rd
  // byte overall for channel 0, the 64th for channel 1.
  AudioChannel ch[2];
  int32_t shared = 0;
  for (int i = 1; i <= 64; ++i) {
    (void)audio_decode_byte(&ch[(i - 1) % 2], &shared, 1);
    if (i == 62) {
      EXPECT_EQ(ch[0].coef[0], 0);
    }
    if (i == 63) {
      EXPECT_EQ(ch[0].coef[0], 1);
      EXPECT_EQ(ch[0].err[2], 0u);
      EXPECT_EQ(ch[1].coef[4], 0);
      EXPECT_NE(ch[1].err[10], 0u);
    }
  }
  const int32_t want0[5] = {1, 0, 0, 0, 0};
  const int32_t want1[5] = {0, 0, 0, 0, 1};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(ch[0].coef[k], want0[k]);
    EXPECT_EQ(ch[1].coef[k], want1[k]);
  }
}

}  // namespace
