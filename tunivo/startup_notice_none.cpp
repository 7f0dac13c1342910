// Builds without GTK have no message window: the standard error is all.

#include "tunivo/startup.h"

namespace tunivo {

bool CanShowNotice() { return false; }
void ShowNotice(const std::string&, const std::string&) {}

}  // namespace tunivo
