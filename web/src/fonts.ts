// Inter for text (400, 600–800) and Nunito Sans black for large headings; both ship with the
// client, licence texts in public/fonts/.
import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-600.css";
import "@fontsource/inter/latin-700.css";
import "@fontsource/inter/latin-800.css";
import "@fontsource/nunito-sans/latin-900.css";
