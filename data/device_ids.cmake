# Writes the files that name the family's USB ids, from the device-family file:
#   cmake -DFAMILY=family.json -DKIND=udev -DOUTPUT=70-update-utility.rules -P device_ids.cmake
#   cmake -DFAMILY=family.json -DKIND=metainfo -DTEMPLATE=x.metainfo.xml.in -DOUTPUT=x.metainfo.xml -P device_ids.cmake
# The ids are the vendor id and the product ids the application searches for
# (a detector's application and its bootloader); the file's other product ids
# are never opened by this system and get no access.
cmake_minimum_required(VERSION 3.19) # string(JSON)

foreach(variable FAMILY KIND OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "device_ids.cmake: ${variable} is not set")
  endif()
endforeach()

file(READ "${FAMILY}" family)

# usb_id(<out> <member> [<index>]): the id as four lower-case hex digits.
function(usb_id out member)
  string(JSON text ERROR_VARIABLE error GET "${family}" ${member} ${ARGN})
  if(error)
    message(FATAL_ERROR "${FAMILY}: ${member} ${ARGN}: ${error}")
  endif()
  if(NOT text MATCHES "^0[xX][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]$")
    message(FATAL_ERROR "${FAMILY}: ${member} ${ARGN} is \"${text}\", not a 16-bit id \"0x\" + 4 hex digits")
  endif()
  string(SUBSTRING "${text}" 2 4 digits)
  string(TOLOWER "${digits}" digits)
  set(${out} "${digits}" PARENT_SCOPE)
endfunction()

usb_id(vendor vendorId)
string(JSON count ERROR_VARIABLE error LENGTH "${family}" productIds)
if(error OR NOT count EQUAL 2)
  message(FATAL_ERROR "${FAMILY}: productIds must hold 2 product ids")
endif()
set(products "")
foreach(index RANGE 1)
  usb_id(product productIds ${index})
  list(APPEND products "${product}")
endforeach()
list(REMOVE_DUPLICATES products)

if(KIND STREQUAL "udev")
  set(text "# Zenthra detectors (application and bootloader): the user logged in at the\n")
  string(APPEND text "# seat may open their hidraw nodes. Generated from the device-family file.\n")
  foreach(product IN LISTS products)
    string(APPEND text "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"${vendor}\", ATTRS{idProduct}==\"${product}\", TAG+=\"uaccess\"\n")
  endforeach()
  file(WRITE "${OUTPUT}" "${text}")
elseif(KIND STREQUAL "metainfo")
  if(NOT DEFINED TEMPLATE)
    message(FATAL_ERROR "device_ids.cmake: TEMPLATE is not set")
  endif()
  # Kernel modaliases spell the ids in upper-case hex.
  string(TOUPPER "${vendor}" vendor)
  set(UU_MODALIASES "")
  foreach(product IN LISTS products)
    string(TOUPPER "${product}" product)
    string(APPEND UU_MODALIASES "    <modalias>usb:v${vendor}p${product}d*</modalias>\n")
  endforeach()
  configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
else()
  message(FATAL_ERROR "device_ids.cmake: KIND must be udev or metainfo, not \"${KIND}\"")
endif()
