#include "tunivo/app.h"

namespace tunivo {

void App::bindDat(shell::Bridge& /*b*/) {}

}  // namespace tunivo
