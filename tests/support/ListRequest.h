// A split request as a front end makes one: the list, the output folder, and a filter in
// the dialog's form (items one per line, Include or Exclude).
#pragma once

#include "split/SplitRequest.h"

#include <string>

namespace tarnwick::test {

inline void SetFilter(SplitRequest& request, const std::string& filter, bool include = true) {
    request.arrInclude.RemoveAll();
    request.arrExclude.RemoveAll();
    SplitText(include ? request.arrInclude : request.arrExclude, CString(filter), "\r\n", false,
              request.codePage);
}

inline SplitRequest ListRequest(const std::string& list, const std::string& folder,
                                const std::string& filter = "", bool include = true) {
    SplitRequest request;
    request.strInputPath = CString(list);
    request.strOutputFolder = CString(folder);
    SetFilter(request, filter, include);
    return request;
}

} // namespace tarnwick::test
