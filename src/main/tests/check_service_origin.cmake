# Runs the configure check on one origin: cmake -DORIGIN=<origin> -P check_service_origin.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../service_origin.cmake)
kv_check_service_origin("${ORIGIN}")
