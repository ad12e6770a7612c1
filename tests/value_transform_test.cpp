// The value transform's scaling (host/value_transform.h) against an exact
// reference: values of every size and decimal texts scaled by exact factors
// give the double nearest the product in one rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "host/value_transform.h"
#include "host/zqbase.h"

namespace {

// What an exact factor's scaling must give, computed another way: the
// decimal digits (as written, or the exact expansion of a double that
// printf gives) times the multiplier by long multiplication, the exponent
// less the divisor's power, read once by strtod.
double ReferenceScaled(const std::string& digits, long long exponent, bool negative, unsigned long long multiplier,
                       int power) {
    std::string product;
    unsigned long long carry = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        const unsigned long long t = static_cast<unsigned long long>(*it - '0') * multiplier + carry;
        product.insert(product.begin(), static_cast<char>('0' + t % 10));
        carry = t / 10;
    }
    for (; carry; carry /= 10) product.insert(product.begin(), static_cast<char>('0' + carry % 10));
    const std::string text = (negative ? "-" : "") + product + "e" + std::to_string(exponent - power);
    return std::strtod(text.c_str(), nullptr);
}

// The exact digits and exponent of a double: d = digits x 10^exponent.
void ExactDigits(double d, std::string& digits, long long& exponent) {
    char buf[1200];
    std::snprintf(buf, sizeof buf, "%.1100e", std::fabs(d));
    const std::string text = buf;
    const std::size_t e = text.find('e');
    digits = text.substr(0, 1) + text.substr(2, e - 2);
    exponent = std::atoll(text.c_str() + e + 1) - static_cast<long long>(digits.size() - 1);
}

double PowerOfTen(int k) {
    double d = 1.0;
    for (int i = 0; i < k; ++i) d *= 10.0;
    return d;
}

// ApplyScale against the reference over values of every size (whole
// numbers, floats, doubles up to the largest, subnormals) and factors of up
// to 15 digits over 10^1 to 10^22: every value the double nearest.
TEST(ExactFactors, ScalingIsCorrectlyRoundedAgainstAnExactReference) {
    std::mt19937_64 random(2112);
    auto pick = [&](int kind) -> double {
        switch (kind) {
            case 0: return static_cast<double>(static_cast<int32_t>(random()));
            case 1: return static_cast<double>(static_cast<int64_t>(random()) >> (random() % 60));
            case 2: {
                float f;
                const uint32_t bits = static_cast<uint32_t>(random());
                std::memcpy(&f, &bits, sizeof f);
                return f;
            }
            default: {
                double d;
                const uint64_t bits = random();
                std::memcpy(&d, &bits, sizeof d);
                return d;
            }
        }
    };
    long long checked = 0;
    for (int i = 0; i < 50000; ++i) {
        const double x = pick(i % 4);
        if (!std::isfinite(x)) continue;
        const int power = 1 + static_cast<int>(random() % 22);
        const int digits = 1 + static_cast<int>(random() % 15);
        unsigned long long m = random() % static_cast<unsigned long long>(PowerOfTen(digits));
        if (m == 0) m = 1;
        const ZQScale scale = ScaleOf(static_cast<double>(m) / PowerOfTen(power), PowerOfTen(power));
        ASSERT_EQ(scale.dMultiplier * PowerOfTen(power), static_cast<double>(m) * scale.dDivisor);
        std::string text;
        long long exponent = 0;
        ExactDigits(x, text, exponent);
        const double expected = ReferenceScaled(text, exponent, x < 0, m, power);
        const double got = ApplyScale(scale, x);
        if (!(got == expected || (got == 0 && expected == 0))) {
            ADD_FAILURE() << std::hexfloat << x << " x " << m << " / 1e" << power << ": " << got << ", not "
                          << expected;
            if (++checked > 20) break;
        }
    }
    EXPECT_EQ(checked, 0);
}

// ASCII text under an exact factor is scaled as the decimal it is, not read
// into a double first: random decimal texts against the reference.
TEST(ExactFactors, TextIsScaledAsTheDecimalItIs) {
    std::mt19937_64 random(1021);
    int failures = 0;
    for (int i = 0; i < 100000 && failures < 20; ++i) {
        std::string whole = std::to_string(random() % 100000000ULL), fraction;
        for (int n = static_cast<int>(random() % 12); n > 0; --n) fraction += static_cast<char>('0' + random() % 10);
        const int written = static_cast<int>(random() % 40) - 20;
        const bool negative = random() % 2 != 0;
        std::string text = std::string(negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
        if (i % 3 == 0) text += "e" + std::to_string(written);
        const int power = 1 + static_cast<int>(random() % 10);
        const unsigned long long m = 1 + random() % 100000ULL;
        const ZQScale scale = ScaleOf(static_cast<double>(m) / PowerOfTen(power), PowerOfTen(power));
        const long long exponent = (i % 3 == 0 ? written : 0) - static_cast<long long>(fraction.size());
        const double expected = ReferenceScaled(whole + fraction, exponent, negative, m, power);
        const double got = ZQ_ScaleDecimalText(reinterpret_cast<const unsigned char*>(text.data()),
                                               static_cast<int>(text.size()), 10, scale.dMultiplier, scale.dDivisor);
        if (got != expected) {
            ++failures;
            ADD_FAILURE() << text << " x " << m << " / 1e" << power << ": " << got << ", not " << expected;
        }
    }
}

}  // namespace
