// MD5 (RFC 1321).
#include "p2pcore/codec/md5.h"

#include <cstring>

#include "p2pcore/codec/digest_blocks.h"

namespace p2p {
namespace {

// One additive constant per step of transform, indexed by the step number.
constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// One left-rotation amount per step; each round of 16 steps repeats the same four amounts.
constexpr int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Only called with the amounts in S, all between 4 and 23, so neither shift reaches 32.
inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  // The 64-byte block is read as sixteen 32-bit words, each low byte first.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
           uint32_t(block[i * 4 + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // Four rounds of 16 steps, each with its own mixing function and order of message words: g
    // walks 0 to 15 in the first round, then in steps of 5, 3 and 7 modulo 16.
    if (i < 16) { f = (b & c) | (~b & d); g = i; }
    else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
    else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
    else { f = c ^ (b | ~d); g = (7 * i) % 16; }
    // The registers rotate: d takes c, c takes b, a takes the old d, and only b takes the newly
    // mixed value.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + K[i] + m[g], S[i]);
    a = t;
  }
  // The block's result is added to the chaining state rather than stored over it.
  state[0] += a; state[1] += b; state[2] += c; state[3] += d;
}

}  // namespace

void md5_init(md5_context* ctx) {
  ctx->state[0] = 0x67452301; ctx->state[1] = 0xefcdab89; ctx->state[2] = 0x98badcfe; ctx->state[3] = 0x10325476;
  ctx->bit_count = 0;
  std::memset(ctx->block, 0, sizeof ctx->block);
}

void md5_update(md5_context* ctx, const void* bytes, size_t n) {
  // feed_blocks is given the running bit count and the partial-block buffer; each block it hands
  // the lambda goes through transform on this context's state.
  feed_blocks(ctx->bit_count, ctx->block, static_cast<const uint8_t*>(bytes), n,
              [ctx](const uint8_t* block) { transform(ctx->state, block); });
}

void md5_final(md5_context* ctx, uint8_t out[16]) {
  uint8_t length[8];
  // The length is taken before padding, because the padding updates also add to bit_count; it is
  // stored low byte first.
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(ctx->bit_count >> (8 * i));
  static const uint8_t pad[64] = {0x80};
  size_t used = (ctx->bit_count / 8) % 64;
  // The pad is 0x80 then zeros, sized to leave 8 bytes of the block for the length: 10 bytes used
  // gives 46, 56 used gives 64, which fills this block and leaves 56 in the next.
  md5_update(ctx, pad, used < 56 ? 56 - used : 120 - used);
  md5_update(ctx, length, 8);
  // The digest is the four state words, each written low byte first.
  for (int i = 0; i < 16; ++i) out[i] = uint8_t(ctx->state[i / 4] >> (8 * (i % 4)));
  // The whole context is wiped, so it must go through md5_init again before another message.
  std::memset(ctx, 0, sizeof *ctx);
}

}  // namespace p2p
