// The summary's amounts as text: in figures with thousands separators and in
// the capital numerals of a cheque.
#include <cmath>
#include <cstdio>
#include <string>

#include "compose/summary_sheet.h"

namespace xh::compose {
namespace {

const char* const kDigits[] = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
const char* const kPlaces[] = {"", "拾", "佰", "仟"};
// Past 亿 the groups start again with 万: 壹万贰仟亿 is 1,2000,0000,0000.
const char* const kGroups[] = {"", "万", "亿", "万"};

// The yuan part in capital numerals, "" for 0. One 零 stands for any run of
// zeros between two written digits, also across a 万 or 亿 boundary
// (1,0000,0001 is 壹亿零壹).
std::string capitalYuan(unsigned long long yuan) {
    std::string digits = std::to_string(yuan);
    if (yuan == 0) return {};
    std::string out;
    bool zeroPending = false;
    bool groupHasDigit = false;
    const std::size_t count = digits.size();
    for (std::size_t i = 0; i < count; ++i) {
        int d = digits[i] - '0';
        std::size_t pos = count - 1 - i;  // 0 for the ones
        if (d == 0) {
            zeroPending = !out.empty();
        } else {
            if (zeroPending) out += kDigits[0];
            out += kDigits[d];
            out += kPlaces[pos % 4];
            zeroPending = false;
            groupHasDigit = true;
        }
        if (pos % 4 == 0) {
            // 亿 is said after 万亿 digits even when its own group is all zeros (壹万亿).
            bool say = groupHasDigit || (pos == 8 && yuan >= 1000000000000ULL);
            if (say && pos > 0) out += kGroups[pos / 4];
            groupHasDigit = false;
        }
    }
    return out;
}

}  // namespace

long long toCents(double amount) { return std::llround(amount * 100.0); }

std::string capitalAmount(long long cents) {
    if (cents < 0) return "负" + capitalAmount(-cents);
    unsigned long long yuan = static_cast<unsigned long long>(cents) / 100;
    int jiao = static_cast<int>(cents / 10 % 10), fen = static_cast<int>(cents % 10);
    if (cents == 0) return "零元整";
    std::string out = capitalYuan(yuan);
    if (yuan > 0) out += "元";
    if (jiao == 0 && fen == 0) return out + "整";
    if (jiao > 0) {
        out += std::string(kDigits[jiao]) + "角";
    } else if (yuan > 0) {
        out += kDigits[0];  // 壹拾元零壹分: the missing 角 is said
    }
    if (fen > 0) return out + kDigits[fen] + "分";
    return out + "整";  // an amount that ends at 角 takes 整 as one ending at 元 does
}

std::string amountText(long long cents) {
    bool negative = cents < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(cents) : cents;
    std::string yuan = std::to_string(magnitude / 100);
    std::string grouped;
    for (std::size_t i = 0; i < yuan.size(); ++i) {
        if (i > 0 && (yuan.size() - i) % 3 == 0) grouped += ',';
        grouped += yuan[i];
    }
    char fraction[4];
    std::snprintf(fraction, sizeof fraction, ".%02u", static_cast<unsigned>(magnitude % 100));
    return (negative ? "-" : "") + grouped + fraction;
}

}  // namespace xh::compose
