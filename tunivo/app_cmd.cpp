#include "tunivo/app.h"

namespace tunivo {

void App::bindCmd(shell::Bridge& /*b*/) {}

}  // namespace tunivo
