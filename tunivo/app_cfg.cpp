#include "tunivo/app.h"

namespace tunivo {

void App::bindCfg(shell::Bridge& /*b*/) {}

}  // namespace tunivo
