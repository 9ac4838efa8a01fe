#pragma once
#include <string>
#include <string_view>

namespace vivirov {

// Paths of the code workspace are the file system's own bytes, so a name
// that is not valid UTF-8 still names the very file it was listed as.
namespace CodePath {
// The last component ("" for "/"); trailing slashes are ignored.
std::string lastComponent(std::string_view path);
// The last component as the screen shows it: control characters (a line
// feed, say) and direction overrides written as visible escapes, so a name
// shows whole and in its true order.
std::string shownName(std::string_view path);
// The text after the last dot of the last component; "" without one.
std::string extension(std::string_view path);
// The path with its last component dropped ("/" for a top-level item).
std::string parent(std::string_view path);
// `folder` + "/" + `name`, without doubling the slash of "/".
std::string join(std::string_view folder, std::string_view name);
// `home` or a path inside it spelled from "~"; any other path unchanged.
std::string tildeAbbreviated(std::string_view path, std::string_view home);
} // namespace CodePath

} // namespace vivirov
