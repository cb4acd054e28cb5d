#pragma once
// The bound operations, one group per capability. Each binding turns the
// page's JSON arguments into a capability's call with what App holds (the
// file cache, the worker pool, the service client, the folders) and its
// answer into an OperationResult; the capabilities themselves never see App.
#include "app/operations.h"

namespace xh {

void registerAppOperations(OperationTable& table);          // app.cpp
void registerIntakeOperations(OperationTable& table);       // intake_operations.cpp
void registerUiStateOperations(OperationTable& table);      // ui_state.cpp
void registerComposeOperations(OperationTable& table);      // compose_operations.cpp
void registerRecognitionOperations(OperationTable& table);  // recognition_operations.cpp
void registerUpdateOperations(OperationTable& table);       // update_operations.cpp
void registerWishOperations(OperationTable& table);         // wish_operations.cpp
void registerHistoryOperations(OperationTable& table);      // history_operations.cpp
void registerPreviewOperations(OperationTable& table);      // preview_operations.cpp
void registerExportOperations(OperationTable& table);       // export_operations.cpp

}  // namespace xh
