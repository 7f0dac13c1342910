#include "tunivo/app.h"

namespace tunivo {

void App::bindDriver(shell::Bridge& /*b*/) {}

}  // namespace tunivo
