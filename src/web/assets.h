// The web application's files, compiled into the program.
#pragma once

#include <string_view>

namespace ppto {

struct WebAsset {
  std::string_view name;  // file name: "index.html", "app.js", "app.css"
  std::string_view body;
};

// The file called `name`, or nullptr: only the names of the embedded files
// match, so no path ever reaches the file system.
const WebAsset* FindWebAsset(std::string_view name);

}  // namespace ppto
