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

# tessarin_order_commands(variable ORDER names...): sorts the command rows in
# `variable` by the position of their name in ORDER, since the rows come from
# several applications but the table has one order of its own. Rows whose name
# ORDER does not know follow, in the order given.
function(tessarin_order_commands variable)
  cmake_parse_arguments(SORT "" "" "ORDER" ${ARGN})
  set(known "")
  set(unknown "")
  foreach(name IN LISTS SORT_ORDER)
    foreach(row IN LISTS ${variable})
      string(REPLACE ":" ";" fields "${row}")
      list(GET fields 1 row_name)
      if(row_name STREQUAL name)
        list(APPEND known "${row}")
      endif()
    endforeach()
  endforeach()
  foreach(row IN LISTS ${variable})
    string(REPLACE ":" ";" fields "${row}")
    list(GET fields 1 row_name)
    if(NOT row_name IN_LIST SORT_ORDER)
      list(APPEND unknown "${row}")
    endif()
  endforeach()
  set(${variable} ${known} ${unknown} PARENT_SCOPE)
endfunction()
