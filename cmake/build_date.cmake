# The banner names the day the program was built, in the C compiler's
# __DATE__ form ("Feb  2 2003"). string(TIMESTAMP) honours SOURCE_DATE_EPOCH,
# so a reproducible build gets the date it asks for.
string(TIMESTAMP quillo_month "%m" UTC)
string(TIMESTAMP quillo_day "%d" UTC)
string(TIMESTAMP quillo_year "%Y" UTC)
set(quillo_month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR quillo_month_index "${quillo_month} - 1")
list(GET quillo_month_names ${quillo_month_index} quillo_month_name)
math(EXPR quillo_day "${quillo_day}")
if(quillo_day LESS 10)
  set(quillo_day " ${quillo_day}")
endif()
set(QUILLO_BUILD_DATE "${quillo_month_name} ${quillo_day} ${quillo_year}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.h.in
               ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
