// Every Qt Widgets header includes this one first. The widget-free core sees
// this copy before Qt's, so a widget in the core stops the build here.
#error "The app's core draws no widgets: this belongs in VivirovVizivurad/Views/."
