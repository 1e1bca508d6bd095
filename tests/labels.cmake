# Runs after test discovery: label the deep and threaded tests by name.
get_property(all_tests DIRECTORY PROPERTY TESTS)
foreach(t ${all_tests})
  if(t MATCHES "Deep")
    set_tests_properties(${t} PROPERTIES LABELS deep)
  elseif(t MATCHES "Threaded")
    set_tests_properties(${t} PROPERTIES LABELS threads)
  endif()
endforeach()
