#pragma once
// Names for "导出文件": each invoice's file copied under a name made from a
// template the user edits ({序号} {日期} {种类} {类别} {号码} {销售方} {金额}
// {价税合计}), safe on Windows and Linux, numbered where two would clash and never the
// name of a file already there.
#include <functional>
#include <string>
#include <vector>

namespace xh::compose {

inline constexpr const char* kDefaultExportTemplate = "{日期}_{销售方}_{价税合计}";

// The fields one invoice fills in; an empty one is left out of the name
// together with one separator beside it.
struct ExportFields {
    std::string index;     // {序号}: 1, 2, ... in list order
    std::string date;      // {日期}
    std::string kind;      // {种类}
    std::string category;  // {类别}: 费用类别 (交通, 住宿, ...)
    std::string number;    // {号码}
    std::string seller;    // {销售方}; a ticket's trip or carrier
    std::string amount;  // {金额}
    std::string total;   // {价税合计}
    // The file's own name without its extension: the name of a file the
    // template says nothing about (an unrecognised one has no fields).
    std::string original;
};

// The template with each known field replaced; unknown braces stay as
// written. A field left empty goes with the separator (a run of "_", "-",
// spaces, dots, commas, "、", "·", "~") before it, or after it when nothing
// came before: "{日期}_{销售方}_{价税合计}" without a seller gives
// "2022-03-17_181.00", never "2022-03-17__181.00".
std::string expandTemplate(const std::string& tmpl, const ExportFields& fields);

// A file name stem both systems accept: characters Windows reserves
// (<>:"/\|?* and control characters) become "_", leading and trailing blanks
// and trailing dots go, a reserved device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, in any case, also before a dot) gets "_" in front, and the stem is
// cut at a character boundary to `maxBytes` bytes of UTF-8. Empty: "发票".
std::string safeStem(const std::string& stem, std::size_t maxBytes = 180);

// One name per file, in order: the safe stem of its expanded template and its
// own extension (".pdf"); where every field the template names other than
// {序号} is empty, the file's own name instead. A name taken by an earlier file or by a file that
// `exists` reports gets " (2)", " (3)", ... before the extension.
// Names compare without regard to ASCII case, as on Windows.
std::vector<std::string> exportNames(const std::string& tmpl, const std::vector<ExportFields>& files,
                                     const std::vector<std::string>& extensions,
                                     const std::function<bool(const std::string& name)>& exists);

}  // namespace xh::compose
