# tessarin_application_tables(OUTPUT file SERVICES rows... HOOKS functions...)
# writes the service and start-up hook tables. A service row is
# "app:name:appid:stack_size"; rows and hooks keep the order given.
function(tessarin_application_tables)
  cmake_parse_arguments(TABLE "" "OUTPUT" "SERVICES;HOOKS" ${ARGN})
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
  list(LENGTH TABLE_SERVICES service_count)
  list(LENGTH TABLE_HOOKS hook_count)
  # An array cannot be empty: an unused row stands in for none.
  if(service_count EQUAL 0)
    set(services "    {nullptr, nullptr, nullptr, 0},\n")
  endif()
  if(hook_count EQUAL 0)
    set(hooks "    nullptr,\n")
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

}  // extern \"C\"
")
endfunction()
