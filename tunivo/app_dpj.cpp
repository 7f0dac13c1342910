#include "tunivo/app.h"

namespace tunivo {

void App::bindDpj(shell::Bridge& /*b*/) {}

}  // namespace tunivo
