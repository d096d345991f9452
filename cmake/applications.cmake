# tessarin_application_tables(OUTPUT file SERVICES rows... HOOKS functions... COMMANDS rows...)
# writes the service, start-up hook and command tables. A service row is
# "app:name:appid:stack_size", a command row "callback:name:stack_size:flags"
# (flags a number or CliCommandFlag names joined by "|"); rows and hooks keep
# the order given.
function(tessarin_application_tables)
  cmake_parse_arguments(TABLE "" "OUTPUT" "SERVICES;HOOKS;COMMANDS" ${ARGN})
  set(declarations "")
  set(services "")
  foreach(row IN LISTS TABLE_SERVICES)
    string(REPLACE ":" ";" fields "${row}")
    list(GET fields 0 app)
    list(GET fields 1 name)
    list(GET fields 2 appid)
    list(GET fields 3 stack)
    string(APPEND declarations "int32_t ${app}(void* context);\n")
    string(APPEND services "    {${app}, \"${name}\", \"${appid}\", ${stack}},\n")
  endforeach()
  set(hooks "")
  foreach(hook IN LISTS TABLE_HOOKS)
    string(APPEND declarations "void ${hook}(void);\n")
    string(APPEND hooks "    ${hook},\n")
  endforeach()
  set(commands "")
  foreach(row IN LISTS TABLE_COMMANDS)
    string(REPLACE ":" ";" fields "${row}")
    list(GET fields 0 callback)
    list(GET fields 1 name)
    list(GET fields 2 stack)
    list(GET fields 3 flags)
    string(APPEND declarations "void ${callback}(PipeSide* pipe, NimoString* args, void* context);\n")
    string(APPEND commands "    {${callback}, \"${name}\", ${stack}, static_cast<CliCommandFlag>(${flags})},\n")
  endforeach()
  list(LENGTH TABLE_SERVICES service_count)
  list(LENGTH TABLE_HOOKS hook_count)
  list(LENGTH TABLE_COMMANDS command_count)
  # An array cannot be empty: an unused row stands in for none.
  if(service_count EQUAL 0)
    set(services "    {nullptr, nullptr, nullptr, 0},\n")
  endif()
  if(hook_count EQUAL 0)
    set(hooks "    nullptr,\n")
  endif()
  if(command_count EQUAL 0)
    set(commands "    {nullptr, nullptr, 0, CliCommandFlagDefault},\n")
  endif()
  file(CONFIGURE OUTPUT ${TABLE_OUTPUT} CONTENT "// Generated from the applications built into the firmware.
#include \"applications.h\"

extern \"C\" {

${declarations}
const VardelInternalApplication VARDEL_SERVICES[] = {
${services}};
const size_t VARDEL_SERVICES_COUNT = ${service_count};

const VardelInternalOnStartHook VARDEL_ON_SYSTEM_START[] = {
${hooks}};
const size_t VARDEL_ON_SYSTEM_START_COUNT = ${hook_count};

const VardelInternalCommandApplication VARDEL_CLI_COMMANDS[] = {
${commands}};
const size_t VARDEL_CLI_COMMANDS_COUNT = ${command_count};

}  // extern \"C\"
")
endfunction()

# tessarin_application(LIBRARY library [SERVICE row] [HOOK function] [COMMANDS rows...]):
# an application's own rows for the firmware's tables, declared from its own
# folder's build file; the tables' order is set apart (tessarin_table_order).
function(tessarin_application)
  cmake_parse_arguments(APP "" "LIBRARY;SERVICE;HOOK" "COMMANDS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY TESSARIN_APPLICATION_LIBRARIES ${APP_LIBRARY})
  set_property(GLOBAL APPEND PROPERTY TESSARIN_SERVICES ${APP_SERVICE})
  set_property(GLOBAL APPEND PROPERTY TESSARIN_HOOKS ${APP_HOOK})
  set_property(GLOBAL APPEND PROPERTY TESSARIN_COMMANDS ${APP_COMMANDS})
endfunction()

# tessarin_table_order(SERVICES entries... HOOKS functions... COMMANDS names...):
# the order of each table, whichever application brings a row. A table may
# name rows that this build leaves out.
function(tessarin_table_order)
  cmake_parse_arguments(ORDER "" "" "SERVICES;HOOKS;COMMANDS" ${ARGN})
  set_property(GLOBAL PROPERTY TESSARIN_SERVICE_ORDER ${ORDER_SERVICES})
  set_property(GLOBAL PROPERTY TESSARIN_HOOK_ORDER ${ORDER_HOOKS})
  set_property(GLOBAL PROPERTY TESSARIN_COMMAND_ORDER ${ORDER_COMMANDS})
endfunction()

# tessarin_ordered_rows(variable TABLE table FIELD index): the rows of the
# global property TESSARIN_<table>S sorted by the position of their field
# `index` in the table's order. A row the order does not place is an error:
# where a service starts or a command is listed is a decision, not an accident.
function(tessarin_ordered_rows variable)
  cmake_parse_arguments(SORT "" "TABLE;FIELD" "" ${ARGN})
  get_property(rows GLOBAL PROPERTY TESSARIN_${SORT_TABLE}S)
  get_property(order GLOBAL PROPERTY TESSARIN_${SORT_TABLE}_ORDER)
  set(keys "")
  foreach(row IN LISTS rows)
    string(REPLACE ":" ";" fields "${row}")
    list(GET fields ${SORT_FIELD} key)
    if(NOT key IN_LIST order)
      message(FATAL_ERROR "\"${key}\" has no place in the order of the ${SORT_TABLE} table (applications/CMakeLists.txt)")
    endif()
    list(APPEND keys "${key}")
  endforeach()
  set(sorted "")
  foreach(name IN LISTS order)
    foreach(row key IN ZIP_LISTS rows keys)
      if(key STREQUAL name)
        list(APPEND sorted "${row}")
      endif()
    endforeach()
  endforeach()
  set(${variable} ${sorted} PARENT_SCOPE)
endfunction()

# tessarin_firmware_tables(OUTPUT file LIBRARIES variable): the tables of every
# application declared so far, in their order, and the applications' libraries.
function(tessarin_firmware_tables)
  cmake_parse_arguments(TABLES "" "OUTPUT;LIBRARIES" "" ${ARGN})
  tessarin_ordered_rows(services TABLE SERVICE FIELD 0)
  tessarin_ordered_rows(hooks TABLE HOOK FIELD 0)
  tessarin_ordered_rows(commands TABLE COMMAND FIELD 1)
  tessarin_application_tables(OUTPUT ${TABLES_OUTPUT} SERVICES ${services} HOOKS ${hooks} COMMANDS ${commands})
  get_property(libraries GLOBAL PROPERTY TESSARIN_APPLICATION_LIBRARIES)
  set(${TABLES_LIBRARIES} ${libraries} PARENT_SCOPE)
endfunction()
