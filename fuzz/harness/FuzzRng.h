// The drivers' own generator (splitmix64): the same seed gives the same inputs on every build and runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvfuzz {

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}

    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound); 0 when bound is 0.
    uint64_t Below(uint64_t bound) { return bound ? Next() % bound : 0; }
    // Uniform in [low, high].
    int64_t Range(int64_t low, int64_t high) {
        return low + static_cast<int64_t>(Below(static_cast<uint64_t>(high - low) + 1));
    }
    bool Chance(unsigned percent) { return Below(100) < percent; }
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }
    std::string Bytes(size_t count) {
        std::string bytes(count, '\0');
        for (char& c : bytes) c = static_cast<char>(Next());
        return bytes;
    }

private:
    uint64_t state_;
};

// The seed of one input: every input can be replayed alone from the run's seed and its number.
inline uint64_t InputSeed(uint64_t runSeed, uint64_t input) {
    Rng mix(runSeed ^ (input * 0xD1B54A32D192ED03ull));
    return mix.Next();
}

}  // namespace qvfuzz
