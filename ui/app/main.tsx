import '../styles/app.css';
import { startApp } from './startApp';

startApp();
