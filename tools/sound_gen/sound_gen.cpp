// sound_gen: writes a sound file (signed 16-bit little-endian mono samples at 44100 Hz, no
// header) from a short text description, one piece per line, played one after the other:
//
//   tone FREQ_HZ MS AMPLITUDE [fade=MS]      a sine, faded in and out over `fade` (default 5 ms)
//   sweep FROM_HZ TO_HZ MS AMPLITUDE [fade=MS] a sine gliding linearly between two frequencies
//   click MS AMPLITUDE                        a burst of noise that dies away (the same every build)
//   silence MS
//
// AMPLITUDE is 0 to 1 of full scale. Empty lines and lines starting with '#' are skipped.
//
//   sound_gen input.txt output.snd

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

size_t samples_of(double ms) {
    return static_cast<size_t>(std::lround(ms * kRate / 1000.0));
}

int16_t to_sample(double value) {
    return static_cast<int16_t>(std::lround(std::fmax(-1.0, std::fmin(1.0, value)) * 32767.0));
}

// Linear fade at both ends, so a piece starts and stops without a click.
double envelope(size_t i, size_t count, size_t fade) {
    if (fade == 0) {
        return 1.0;
    }
    const double in = static_cast<double>(i) / static_cast<double>(fade);
    const double out = static_cast<double>(count - i) / static_cast<double>(fade);
    return std::fmin(1.0, std::fmin(in, out));
}

void glide(std::vector<int16_t>& out, double from, double to, double ms, double amplitude, double fade_ms) {
    const size_t count = samples_of(ms);
    const size_t fade = std::min(samples_of(fade_ms), count / 2);
    double phase = 0.0;
    for (size_t i = 0; i < count; i++) {
        const double frequency = from + (to - from) * static_cast<double>(i) / static_cast<double>(count);
        out.push_back(to_sample(amplitude * envelope(i, count, fade) * std::sin(phase)));
        phase += 2.0 * kPi * frequency / kRate;
    }
}

void click(std::vector<int16_t>& out, double ms, double amplitude) {
    const size_t count = samples_of(ms);
    uint32_t state = 0x12345678;
    for (size_t i = 0; i < count; i++) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
        const double decay = std::exp(-5.0 * static_cast<double>(i) / static_cast<double>(count));
        out.push_back(to_sample(amplitude * decay * noise));
    }
}

double fade_option(std::istringstream& words) {
    std::string word;
    double fade = 5.0;
    while (words >> word) {
        if (word.rfind("fade=", 0) != 0) {
            throw std::runtime_error("unknown option \"" + word + "\"");
        }
        fade = std::stod(word.substr(5));
    }
    return fade;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sound_gen input.txt output.snd\n");
        return 2;
    }
    std::ifstream input(argv[1]);
    if (!input) {
        std::fprintf(stderr, "sound_gen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<int16_t> samples;
    std::string line;
    for (int number = 1; std::getline(input, line); number++) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        try {
            double a = 0, b = 0, c = 0, d = 0;
            if (kind == "tone" && words >> a >> b >> c) {
                glide(samples, a, a, b, c, fade_option(words));
            } else if (kind == "sweep" && words >> a >> b >> c >> d) {
                glide(samples, a, b, c, d, fade_option(words));
            } else if (kind == "click" && words >> a >> b) {
                click(samples, a, b);
            } else if (kind == "silence" && words >> a) {
                samples.insert(samples.end(), samples_of(a), 0);
            } else {
                throw std::runtime_error("expected tone, sweep, click or silence with their numbers");
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "sound_gen: %s:%d: %s\n", argv[1], number, error.what());
            return 1;
        }
    }
    std::vector<uint8_t> bytes;
    for (int16_t sample : samples) {
        bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
        bytes.push_back(static_cast<uint8_t>((static_cast<uint16_t>(sample) >> 8) & 0xFF));
    }
    const std::string temporary = std::string(argv[2]) + ".tmp";
    std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    output.close();
    if (!output || std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "sound_gen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
