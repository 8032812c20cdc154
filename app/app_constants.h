// Program-wide constants of the window: its title and the reading-font
// preferences. Fixed when the program loads.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace quillora::app {

inline constexpr const char* APP_TITLE = "QuilloraV2.3";

// Reading font families in order of preference; the first one installed is
// the default reading font.
inline constexpr std::array<std::string_view, 5> FONT_FAMILIES = {
    "Microsoft YaHei", "SimSun", "宋体", "KaiTi", "楷体",
};

// Font names in compact form (lower case, blanks and a leading "@" removed)
// mapped to the family name under which a Chinese Windows lists the font, so
// that a name saved on one system is recognised on another.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> FONT_NAME_ALIASES = {{
    {"microsoftyahei", "微软雅黑"},
    {"microsoftyaheiui", "微软雅黑"},
    {"msyh", "微软雅黑"},
    {"msyhbd", "微软雅黑"},
    {"simsun", "宋体"},
    {"nsimsun", "新宋体"},
    {"kaiti", "楷体"},
    {"fangsong", "仿宋"},
    {"fangsonggb2312", "仿宋_GB2312"},
    {"simhei", "黑体"},
    {"dengxian", "等线"},
}};

}  // namespace quillora::app
