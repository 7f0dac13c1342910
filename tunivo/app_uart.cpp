#include "tunivo/app.h"

namespace tunivo {

void App::bindUart(shell::Bridge& /*b*/) {}

}  // namespace tunivo
