# kv_check_service_origin(<origin>): stops the configure step unless <origin> is an https origin
# written exactly as the host compares it: "https://" and a lower-case host, optionally ":" and a
# port (1-65535, no leading zero, not the default 443), no path and no trailing slash. Every
# proxied request and the update feed go to it; a form the host would normalise differently
# (upper case, ":443", "0" before the port) would leave updates off for the run.
function(kv_check_service_origin origin)
  set(reason "")
  if(NOT origin MATCHES "^https://([^:/]*)(:([0-9]+))?$")
    set(reason "it must be https://host or https://host:port")
  else()
    set(host "${CMAKE_MATCH_1}")
    set(port "${CMAKE_MATCH_3}")
    if(host MATCHES "[A-Z]")
      string(TOLOWER "${origin}" lowered)
      set(reason "the host must be written in lower case (${lowered})")
    elseif(NOT host MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
      set(reason "the host may hold only letters, digits, '.' and '-'")
    elseif(NOT port STREQUAL "" AND (port MATCHES "^0" OR port GREATER 65535 OR port EQUAL 443))
      set(reason "the port must be 1-65535 without a leading zero, and not 443 (leave it out)")
    endif()
  endif()
  if(reason)
    message(FATAL_ERROR "KV_SERVICE_ORIGIN '${origin}' is refused: ${reason}")
  endif()
endfunction()
