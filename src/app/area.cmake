# The root view asks the desktop portal for the light or dark preference over D-Bus.
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_link_libraries(qv_app PUBLIC Qt6::DBus)
