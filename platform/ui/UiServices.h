#pragma once
// The services of rb::Outside that need the user interface: the message box that does not wait
// for its answer, and the system clipboard. The program installs them once its application
// object exists; parts below the user interface reach them through rb::outside() only.

namespace rb {

void installUiServices();

} // namespace rb
